/*
 * Passes the settings manager to the window-geometry functions, so that the mixin template's
 * header needs to include neither.
 */
#include "ui/mixins/geometry_persistence_mixin.h"

#include "services/settings_manager.h"
#include "ui/components/window_geometry.h"

namespace vonnel::geometry_persistence {

bool restore(QWidget* window, const QString& id, int width, int height) {
    return restore_window_geometry(*get_settings_manager(), window, id, width, height);
}

// The mixin's done() calls this before Base::done(), so the geometry is read before the base class
// ends the dialog.
void save(QWidget* window, const QString& id) {
    save_window_geometry(*get_settings_manager(), window, id);
}

} // namespace vonnel::geometry_persistence
