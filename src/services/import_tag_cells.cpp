/*
 * Finds out which separator a tag column uses and splits its cells into tags, refused pieces and
 * system groups. separator_of() works from the counts ImportFileProfile gathered while reading the
 * file, and its result is meant to be handed to read() for each cell. Both rely on SEPARATORS(),
 * whose order is also the order of the profile's separator_cells.
 */
#include "services/import_tag_cells.h"

#include "services/import_file_profile.h"

namespace vonnel {

// The position of an entry is its index in Column::separator_cells, so reordering or adding one
// also means changing that array's size and the indexes in separator_of().
const QStringList& ImportTagCells::SEPARATORS() {
    static const QStringList separators{QStringLiteral(" ::: "), QStringLiteral("|"), QStringLiteral(";"),
                                        QStringLiteral(",")};
    return separators;
}

QString ImportTagCells::separator_of(const ImportFileProfile& profile, int column) {
    const ImportFileProfile::Column& c = profile.column(column);
    // " ::: " first: a group name may hold a comma, a list joined by " ::: " is never one name.
    if (c.separator_cells[0] > 0)
        return SEPARATORS()[0];
    // Starting at "," and replacing it on a strictly higher count lets "," win ties: counts of 2,
    // 5 and 5 for "|", ";" and "," give ",". It is also the answer when all are zero.
    int best = 3;
    for (int s = 1; s < 4; ++s)
        if (c.separator_cells[size_t(s)] > c.separator_cells[size_t(best)])
            best = s;
    return SEPARATORS()[best];
}

ImportTagCells::Reading ImportTagCells::read(const QString& cell, const QString& separator) {
    Reading out;
    // Repeated tags are dropped by exact comparison, so "News" and "news" both stay.
    auto keep = [&out](const TagText::Reading& reading) {
        for (const QString& tag : reading.tags)
            if (std::none_of(out.tags.begin(), out.tags.end(), [&](const QString& t) { return t == tag; }))
                out.tags << tag;
        for (const TagText::Refused& refused : reading.refused) {
            if (is_system_group(refused.piece))
                out.system_groups << refused.piece.trimmed();
            else
                out.refused.push_back(refused);
        }
    };
    if (separator == QLatin1String(",") || separator == QLatin1String(";")) {
        keep(TagText::read(cell));
        return out;
    }
    // Splitting at the trimmed separator lets "a:::b" split like "a ::: b"; a separator made of
    // blanks alone is used as it is, since trimming would leave nothing to split at.
    for (const QString& piece : cell.split(separator.trimmed().isEmpty() ? separator : separator.trimmed())) {
        const QString name = piece.trimmed();
        if (name.isEmpty())
            continue;
        if (is_system_group(name)) {
            out.system_groups << name;
            continue;
        }
        if (const std::optional<QString> error = TagText::name_error(name)) {
            out.refused.push_back({name, *error});
            continue;
        }
        keep(TagText::Reading{{name}, {}});
    }
    return out;
}

} // namespace vonnel
