/*
 * Turns a thrown InvalidArgument into its message and UTF-8 literals into a QStringList;
 * exceptions of unrelated types pass through errorOf to the caller.
 */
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

QStringList sl(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* t : items)
        out << QString::fromUtf8(t);
    return out;
}

} // namespace vonnel::test
