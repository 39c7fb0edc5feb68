/*
 * Sets the wait cursor on construction and takes it off once, in release or the destructor,
 * whichever comes first.
 */
#include "ui/components/busy_cursor.h"

#include <QApplication>
#include <QCursor>

namespace vonnel {

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

BusyCursor::~BusyCursor() {
    release();
}

void BusyCursor::release() {
    // Override cursors form a stack, so a second restore would take off someone else's.
    if (!m_active)
        return;
    m_active = false;
    QApplication::restoreOverrideCursor();
}

} // namespace vonnel
