#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstring>
#include <optional>
#include <vector>

namespace vonnel {

// What a tag is, decided here for every road (the tag record, subscriber tags, imports, Add and Edit, Manage Tags and
// its counts, the segment rule): a name of letters of any script, numbers, hyphens, underscores and spaces, holding
// at least one letter or number, at most 50 characters; two names are one tag when they read the same (key()).
// And how a text of several tags (the stored column, an import cell, a typed list) is read into them.
class TagText {
public:
    static constexpr int MAX_LENGTH = 50;
    // Between keys in one text (the SQL function vonnel_retag takes them so): no tag holds it.
    static constexpr char16_t KEY_SEPARATOR = u'\x1f';

    // Why the trimmed name cannot be a tag (the tag record's message), or nothing when it is one.
    static std::optional<QString> name_error(const QString& name);
    static bool is_tag(const QString& name) { return !name_error(name).has_value(); }
    // name_error() without the checks of presence and length: why its characters cannot make a tag.
    static std::optional<QString> character_error(const QString& name);

    // The form two names share when they are one tag: compatibility forms read as their plain letters (full-width
    // "Ｃｈｏｒ" is "Chor", the ligature "ﬁ" is "fi"), then full case folding ("ß" and "ẞ" are "ss", a final sigma is
    // sigma), composed again; the dotted and dotless i of Turkish are the plain i, so "İstanbul", "istanbul" and
    // "ıstanbul" are one tag whichever keyboard typed it. (Two Turkish words told apart by that dot alone are one
    // tag: a list of tags is grouped, not spelled.)
    static QString key(const QString& name);
    static bool same(const QString& a, const QString& b) { return key(a) == key(b); }

    // The name with every character that shows as nothing or as a plain space (zero-width spaces and joiners,
    // direction marks, control characters, other spaces) written as "U+200B", so a refused name reads as what it is.
    static QString visible(const QString& name);

    struct Refused {
        QString piece; // as it stood, quotes removed, invisible characters written visibly (visible())
        QString reason;
    };
    struct Reading {
        QStringList tags; // in order, each spelling once (as the record keeps it; key() tells what is one tag)
        std::vector<Refused> refused;
    };
    // Splits at "," and ";" outside double quotes; each piece has its white space trimmed (a tab or a no-break space
    // inside is a space), and loses the double quotes around it (a doubled quote inside is one). Empty pieces are
    // dropped; a piece that cannot be a tag is refused with the reason.
    static Reading read(const QString& text);
    static QStringList tags_of(const QString& text) { return read(text).tags; }
    // The pieces read() makes of a text, in order, before any is refused (for a form that names the first one).
    static QStringList pieces(const QString& text);

    // Whether a stored tags text may hold a tag whose key holds a text of this key run (key_run()): an ASCII text
    // whose tags have ASCII keys (their own letters and digits, lower-cased, as cleaning keeps them) can only if it
    // holds the run, in any letter case. Any other text may. For the SQL functions a million rows call.
    static bool may_hold_key_run(const char* utf8, int size, const std::optional<QByteArray>& key_run);
    // The key's longest run of letters and digits, lower-case ASCII; empty when the key is not ASCII (no ASCII tag
    // holds it), nothing when it is ASCII without letters or digits (a run tells nothing).
    static std::optional<QByteArray> key_run(const QString& key);

    // Reads the keys of the tags of many stored texts by the same rule as tags_of() and key(), each distinct piece
    // once: a pass over a million subscribers meets a few hundred spellings. A text without double quotes is split
    // where read() splits it; one with them is read whole.
    class KeyReader {
    public:
        // Whether any tag of the UTF-8 text has a key for which pred(key) holds.
        template <typename Pred> bool any_key(const char* utf8, int size, Pred pred) {
            return any_tag(utf8, size, [&pred](const QString&, const QString& key) { return pred(key); });
        }
        // Whether pred(tag, key) holds for any tag of the text, in order (tags_of()'s, a spelling repeated included).
        template <typename Pred> bool any_tag(const char* utf8, int size, Pred pred) {
            if (std::memchr(utf8, '"', size_t(size))) {
                for (const QString& tag : tags_of(QString::fromUtf8(utf8, size)))
                    if (pred(tag, key(tag)))
                        return true;
                return false;
            }
            const char* end = utf8 + size;
            for (const char* from = utf8; from <= end;) {
                const char* at = from;
                while (at < end && *at != ',' && *at != ';')
                    ++at;
                if (const Piece* p = piece(from, int(at - from)); p && pred(p->tag, p->key))
                    return true;
                from = at + 1;
            }
            return false;
        }

    private:
        struct Piece {
            QString tag; // as tags_of() reads the piece
            QString key;
        };
        // The piece's tag and its key; nullptr when the piece holds none.
        const Piece* piece(const char* utf8, int size);
        QHash<QByteArray, std::optional<Piece>> m_pieces;
        std::optional<Piece> m_uncached;
    };
};

} // namespace vonnel
