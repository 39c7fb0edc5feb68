/*
 * Passes the parent on to the geometry mixin and adds nothing else.
 */
#include "ui/mixins/persistent_dialog.h"

namespace vonnel {

PersistentDialog::PersistentDialog(QWidget* parent) : GeometryPersistenceMixin(parent) {}

} // namespace vonnel
