#pragma once

#include <QLabel>
#include <QObject>
#include <QPushButton>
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

// The first push button showing text, or null.
inline QPushButton* button_with_text(QWidget& parent, const QString& text) {
    for (auto* b : parent.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The text of a paged view's "Page …" label, or empty when there is none.
inline QString page_label(QWidget& parent) {
    for (auto* l : parent.findChildren<QLabel*>())
        if (l->text().startsWith(QLatin1String("Page ")))
            return l->text();
    return QString();
}

} // namespace vonnel::test
