/*
 * Joins items into one phrase, with commas until the last pair, which takes "and".
 */
#include "utils/spoken_list.h"

namespace vonnel {

QString spoken_list(const QStringList& items) {
    // An empty list ends here too, so last() below has an item to return.
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

} // namespace vonnel
