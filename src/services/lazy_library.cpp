/*
 * Opens the library on the first call of resolve() or load_error(), whichever comes first, and
 * keeps the outcome for later calls.
 */
#include "services/lazy_library.h"

#include <QMutexLocker>

namespace vonnel {

LazyLibrary::LazyLibrary(const char* name, int major_version) : m_library(QString::fromLatin1(name), major_version) {}

// Takes no lock itself, so callers must hold m_mutex. A failed attempt is remembered and not
// repeated.
bool LazyLibrary::ensureLoaded() {
    if (!m_tried) {
        m_tried = true;
        m_loaded = m_library.load();
        if (!m_loaded)
            m_error = m_library.errorString();
    }
    return m_loaded;
}

QFunctionPointer LazyLibrary::resolve(const char* symbol) {
    QMutexLocker lock(&m_mutex);
    return ensureLoaded() ? m_library.resolve(symbol) : nullptr;
}

QString LazyLibrary::load_error() {
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    return m_error;
}

} // namespace vonnel
