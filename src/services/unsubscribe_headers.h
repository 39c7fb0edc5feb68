#pragma once

#include "services/ordered_string_map.h"

#include <QString>

namespace vonnel {

// The two one-click unsubscribe headers of one message.
struct UnsubscribeHeaders {
    QString list_unsubscribe;
    QString list_unsubscribe_post;

    // Ready to be merged into a message's extra headers, in this order.
    OrderedStringMap to_dict() const {
        return {{QStringLiteral("List-Unsubscribe"), list_unsubscribe},
                {QStringLiteral("List-Unsubscribe-Post"), list_unsubscribe_post}};
    }

    bool operator==(const UnsubscribeHeaders& other) const = default;
};

} // namespace vonnel
