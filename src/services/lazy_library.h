#pragma once

#include <QLibrary>
#include <QMutex>
#include <QString>

namespace vonnel {

// A shared library opened on its first use rather than by the loader at start-up: libcurl and GMime bring in some
// forty libraries between them that the first window never needs. Thread-safe; the library stays loaded.
class LazyLibrary {
public:
    LazyLibrary(const char* name, int major_version);

    // The address of an exported function, or nullptr when the library or the name is missing.
    QFunctionPointer resolve(const char* symbol);
    // Why the library could not be opened; empty while it is (or has not been tried).
    QString load_error();

private:
    bool ensureLoaded();

    QMutex m_mutex;
    QLibrary m_library;
    bool m_tried = false;
    bool m_loaded = false;
    QString m_error;
};

} // namespace vonnel
