#pragma once

#include <QString>
#include <QWidget>

namespace vonnel {

// Stores a dialog's size and place under "geometry/<GEOMETRY_ID>" on every finish and restores it once.
// Use: class D : public GeometryPersistenceMixin<D, QDialog>, with D's own GEOMETRY_* constants;
// those of the mixin apply where D declares none.
namespace geometry_persistence {
bool restore(QWidget* window, const QString& id, int width, int height);
void save(QWidget* window, const QString& id);
} // namespace geometry_persistence

template <class Derived, class Base> class GeometryPersistenceMixin : public Base {
public:
    static constexpr const char* GEOMETRY_ID = "dialog";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 600;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 400;

    using Base::Base;

    // True when a stored geometry was applied, false when the defaults were.
    bool _restore_geometry() {
        return geometry_persistence::restore(this, QString::fromUtf8(Derived::GEOMETRY_ID),
                                             Derived::GEOMETRY_DEFAULT_WIDTH, Derived::GEOMETRY_DEFAULT_HEIGHT);
    }
    void _save_geometry() { geometry_persistence::save(this, QString::fromUtf8(Derived::GEOMETRY_ID)); }

    // Accept, reject, Escape and the close button all end here.
    void done(int result) override {
        _save_geometry();
        Base::done(result);
    }
};

} // namespace vonnel
