#include "models/tag_text.h"

#include "models/base.h"

#include <algorithm>

namespace vonnel {

namespace {

bool isJoiner(char32_t c) {
    return c == U'-' || c == U'_' || c == U' ';
}

bool isMark(char32_t c) {
    const QChar::Category cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
}

// Shows as nothing, or as a space that is not the plain one.
bool isInvisible(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return c != U' ';
    default:
        // Fillers and the grapheme joiner are letters or marks that draw nothing.
        return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 ||
               (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
    }
}

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// White space of any kind (a tab, a no-break space) is a space; around the piece it goes.
QString spaced(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.isSpace())
            c = QLatin1Char(' ');
    return out.trimmed();
}

QString cleaned(const QString& piece) {
    QString p = spaced(piece);
    if (p.size() >= 2 && p.startsWith(QLatin1Char('"')) && p.endsWith(QLatin1Char('"')))
        p = spaced(p.mid(1, p.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\"")));
    return p;
}

} // namespace

std::optional<QString> TagText::name_error(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Tag name is required");
    if (charCount(trimmed) > MAX_LENGTH)
        return QStringLiteral("Tag name must be 50 characters or less");
    return character_error(trimmed);
}

std::optional<QString> TagText::character_error(const QString& name) {
    const QString trimmed = name.trimmed();
    bool any = false;
    bool strayMark = false; // a combining mark belongs to the letter or number before it, never alone
    bool afterLetter = false;
    for (char32_t c : trimmed.toUcs4()) {
        if (isJoiner(c)) {
            afterLetter = false;
            continue;
        }
        if (isInvisible(c) || (!QChar::isLetterOrNumber(c) && !isMark(c)))
            return QStringLiteral("Tag name can only contain letters, numbers, hyphens, underscores, and spaces");
        if (isMark(c)) {
            strayMark = strayMark || !afterLetter;
            continue;
        }
        any = afterLetter = true;
    }
    if (!any)
        return QStringLiteral("Tag name needs at least one letter or number");
    if (strayMark)
        return QStringLiteral("Tag name can only contain letters, numbers, hyphens, underscores, and spaces");
    return std::nullopt;
}

QStringList TagText::pieces(const QString& text) {
    QStringList pieces;
    QString current;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
            pieces << current;
            current.clear();
            continue;
        }
        current += c;
    }
    pieces << current;
    QStringList out;
    for (const QString& raw : pieces)
        if (const QString piece = cleaned(raw); !piece.isEmpty())
            out << piece;
    return out;
}

TagText::Reading TagText::read(const QString& text) {
    Reading out;
    for (const QString& piece : pieces(text)) {
        if (auto error = name_error(piece)) {
            out.refused.push_back({visible(piece), *error});
            continue;
        }
        if (!out.tags.contains(piece))
            out.tags << piece;
    }
    return out;
}

QString TagText::key(const QString& name) {
    const QString trimmed = name.trimmed();
    if (isAscii(trimmed))
        return trimmed.toLower();
    // Qt folds by the simple mappings alone, so the full ones it lacks are added: "ß" (and "ẞ", which folds to it)
    // is "ss"; a decomposed capital İ is i with a dot above, which goes with the dotless ı. The iota below a Greek
    // vowel is a combining mark after decomposition, which folds to ι as the full folding gives.
    const QString folded = trimmed.normalized(QString::NormalizationForm_KD).toCaseFolded();
    QString out;
    out.reserve(folded.size() + 2);
    for (const QChar c : folded) {
        if (c == QChar(0x00DF))
            out += QStringLiteral("ss");
        else if (c == QChar(0x0131))
            out += QLatin1Char('i');
        else if (c == QChar(0x0307) && out.endsWith(QLatin1Char('i')))
            continue;
        else
            out += c;
    }
    return out.normalized(QString::NormalizationForm_C);
}

QString TagText::visible(const QString& name) {
    QString out;
    for (const char32_t c : name.toUcs4()) {
        if (isInvisible(c))
            out += QStringLiteral("U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

std::optional<QByteArray> TagText::key_run(const QString& key) {
    if (!isAscii(key))
        return QByteArray();
    QByteArray best, run;
    for (const QChar c : key) {
        if (c.isLetterOrNumber()) {
            run += char(c.unicode());
            continue;
        }
        if (run.size() > best.size())
            best = run;
        run.clear();
    }
    if (run.size() > best.size())
        best = run;
    if (best.isEmpty())
        return std::nullopt;
    return best;
}

bool TagText::may_hold_key_run(const char* utf8, int size, const std::optional<QByteArray>& key_run) {
    if (!key_run)
        return true;
    // One pass: a byte outside ASCII or the run found ends it.
    const auto* text = reinterpret_cast<const unsigned char*>(utf8);
    const auto* run = reinterpret_cast<const unsigned char*>(key_run->constData());
    const int n = int(key_run->size());
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; };
    for (int i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        if (c >= 0x80)
            return true;
        if (n == 0 || lower(c) != run[0] || i + n > size)
            continue;
        int k = 1;
        while (k < n && lower(text[i + k]) == run[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

const TagText::KeyReader::Piece* TagText::KeyReader::piece(const char* utf8, int size) {
    constexpr qsizetype MAX_PIECES = 65536; // spellings kept; past that a piece is read each time it is met
    const QByteArray raw = QByteArray::fromRawData(utf8, size);
    auto it = m_pieces.constFind(raw);
    if (it == m_pieces.constEnd()) {
        const QStringList tags = tags_of(QString::fromUtf8(utf8, size));
        std::optional<Piece> p;
        if (!tags.isEmpty())
            p = Piece{tags.front(), key(tags.front())};
        if (m_pieces.size() >= MAX_PIECES) {
            m_uncached = std::move(p);
            return m_uncached ? &*m_uncached : nullptr;
        }
        it = m_pieces.insert(QByteArray(utf8, size), std::move(p));
    }
    return it->has_value() ? &**it : nullptr;
}

} // namespace vonnel
