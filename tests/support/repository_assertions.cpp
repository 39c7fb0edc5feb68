#include "support/repository_assertions.h"

#include "utils/invalid_argument.h"

namespace vonnel::test {

QString errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const InvalidArgument& e) {
        return e.message();
    }
    return QString();
}

} // namespace vonnel::test
