#pragma once

#include "models/subscriber.h"

#include <vector>

namespace vonnel {

// One page of a subscriber listing and the number of subscribers the whole listing holds.
struct SubscriberPage {
    std::vector<Subscriber> rows;
    qint64 total = 0;
};

} // namespace vonnel
