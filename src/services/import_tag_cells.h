#pragma once

#include "models/tag_text.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace vonnel {

class ImportFileProfile;

// Tag cells of an import file, split at the separator the file uses (a contacts export's " ::: ", "|", ";" or
// ","). A contacts export marks its own groups with a leading "* " ("* myContacts", "* starred"): those are no tags
// of the user's and are left out and named.
class ImportTagCells {
public:
    // The separators looked for, the longest first.
    static const QStringList& SEPARATORS();
    // The separator most cells of the column hold; "," when none holds one.
    static QString separator_of(const ImportFileProfile& profile, int column);

    struct Reading {
        QStringList tags;
        std::vector<TagText::Refused> refused;
        QStringList system_groups; // as written, "* " included
    };
    static Reading read(const QString& cell, const QString& separator);
    static bool is_system_group(const QString& piece) { return piece.trimmed().startsWith(QLatin1String("* ")); }
};

} // namespace vonnel
