#pragma once

#include "ui/mixins/geometry_persistence_mixin.h"

#include <QDialog>

namespace vonnel {

// A QDialog that remembers its geometry under the mixin's default id.
class PersistentDialog : public GeometryPersistenceMixin<PersistentDialog, QDialog> {
    Q_OBJECT
public:
    explicit PersistentDialog(QWidget* parent = nullptr);
};

} // namespace vonnel
