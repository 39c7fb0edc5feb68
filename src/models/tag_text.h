#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vonnel {

// What a tag is, decided here for every road (the tag record, subscriber tags, imports, Add and Edit, Manage Tags and
// its counts, the segment rule): a name of letters of any script, numbers, hyphens, underscores and spaces, holding
// at least one letter or number, at most 50 characters; two names are one tag when they differ only in letter case.
// And how a text of several tags (the stored column, an import cell, a typed list) is read into them.
class TagText {
public:
    static constexpr int MAX_LENGTH = 50;

    // Why the trimmed name cannot be a tag (the tag record's message), or nothing when it is one.
    static std::optional<QString> name_error(const QString& name);
    static bool is_tag(const QString& name) { return !name_error(name).has_value(); }

    // The form two names share when they are one tag.
    static QString key(const QString& name) { return name.trimmed().toLower(); }
    static bool same(const QString& a, const QString& b) { return key(a) == key(b); }

    struct Refused {
        QString piece; // as it stood, quotes removed
        QString reason;
    };
    struct Reading {
        QStringList tags; // in order, each once (letter case counts, as the record keeps it)
        std::vector<Refused> refused;
    };
    // Splits at "," and ";" outside double quotes; each piece has its white space trimmed (a tab or a no-break space
    // inside is a space), and loses the double quotes around it (a doubled quote inside is one). Empty pieces are
    // dropped; a piece that cannot be a tag is refused with the reason.
    static Reading read(const QString& text);
    static QStringList tags_of(const QString& text) { return read(text).tags; }
    // The pieces read() makes of a text, in order, before any is refused (for a form that names the first one).
    static QStringList pieces(const QString& text);

    // The longest run of the lower-cased name that SQLite's ASCII-only case folding treats as this program does: a
    // text holding the tag in any letter case holds this run with A-Z in either case. Empty when there is none.
    static QString ascii_run(const QString& name);
};

} // namespace vonnel
