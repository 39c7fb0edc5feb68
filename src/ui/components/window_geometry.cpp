/*
 * Carries a window's geometry and its user-sized flag between runs through the settings, both
 * under one window id, so saving and restoring must use the same id.
 */
#include "ui/components/window_geometry.h"

#include "services/settings_manager.h"
#include "utils/logging.h"

#include <QWidget>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.components.window_geometry");
    return l;
}
} // namespace

void save_window_geometry(SettingsManager& settings, QWidget* window, const QString& windowId) {
    if (!window)
        return;
    // A window that never had the property set gives an invalid variant, which toBool reads as
    // false.
    settings.store_window_geometry(windowId, window->saveGeometry(), window->property(USER_SIZED_PROPERTY).toBool());
}

bool restore_window_geometry(SettingsManager& settings, QWidget* window, const QString& windowId, int defaultWidth,
                             int defaultHeight) {
    if (!window)
        return false;
    // Nothing stored, or bytes that Qt rejects, both lead to the default size below.
    if (const std::optional<QByteArray> stored = settings.stored_window_geometry(windowId);
        stored && window->restoreGeometry(*stored)) {
        window->setProperty(USER_SIZED_PROPERTY, settings.window_user_sized(windowId));
        logger()->debug("Restored geometry for {}", windowId);
        return true;
    }
    // Sets the size alone: the user-sized property keeps whatever value it had.
    window->resize(defaultWidth, defaultHeight);
    logger()->debug("Applied default geometry for {}: {}x{}", windowId, defaultWidth, defaultHeight);
    return false;
}

} // namespace vonnel
