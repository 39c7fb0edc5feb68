#include "models/tag_text.h"

#include "models/base.h"

namespace vonnel {

namespace {

bool isJoiner(char32_t c) {
    return c == U'-' || c == U'_' || c == U' ';
}

// A letter of any script with its combining marks, or anything with a numeric value.
bool isLetterOrNumber(char32_t c) {
    if (QChar::isLetterOrNumber(c))
        return true;
    const QChar::Category cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing;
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
    bool any = false;
    for (char32_t c : trimmed.toUcs4()) {
        if (isJoiner(c))
            continue;
        if (!isLetterOrNumber(c))
            return QStringLiteral("Tag name can only contain letters, numbers, hyphens, underscores, and spaces");
        any = true;
    }
    if (!any)
        return QStringLiteral("Tag name needs at least one letter or number");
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
            out.refused.push_back({piece, *error});
            continue;
        }
        if (!out.tags.contains(piece))
            out.tags << piece;
    }
    return out;
}

QString TagText::ascii_run(const QString& name) {
    const QString lower = key(name);
    QString best, run;
    for (const QChar c : lower) {
        if (c.unicode() < 0x80) {
            run += c;
            continue;
        }
        if (run.size() > best.size())
            best = run;
        run.clear();
    }
    return run.size() > best.size() ? run : best;
}

} // namespace vonnel
