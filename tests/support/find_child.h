#pragma once

#include <QObject>
#include <QString>

namespace vonnel::test {

// The named child widget or object; a missing one ends the test program, since every later check would
// only dereference null.
template <class T> T* child(QObject& parent, const char* name) {
    auto* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

} // namespace vonnel::test
