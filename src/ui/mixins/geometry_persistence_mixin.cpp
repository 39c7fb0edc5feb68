#include "ui/mixins/geometry_persistence_mixin.h"

#include "services/settings_manager.h"

namespace vonnel::geometry_persistence {

bool restore(QWidget* window, const QString& id, int width, int height) {
    return get_settings_manager()->restore_window_geometry(window, id, width, height);
}

void save(QWidget* window, const QString& id) {
    get_settings_manager()->save_window_geometry(window, id);
}

} // namespace vonnel::geometry_persistence
