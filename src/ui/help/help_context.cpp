/*
 * Compares by substring in both directions, so an empty query matches as soon as there is one
 * keyword.
 */
#include "ui/help/help_context.h"

namespace vonnel {

bool HelpContext::matches_keywords(const QString& query) const {
    const QString q = query.toLower();
    for (const QString& keyword : keywords) {
        const QString k = keyword.toLower();
        if (q.contains(k) || k.contains(q))
            return true;
    }
    return false;
}

} // namespace vonnel
