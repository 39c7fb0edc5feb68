#pragma once

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>

class QHBoxLayout;

namespace vonnel {

// The choices made so far as a breadcrumb: completed steps green and bold, pending ones grey.
class ConfigurationPathBanner : public QFrame {
    Q_OBJECT
public:
    using Step = QPair<QString, bool>; // name, completed

    explicit ConfigurationPathBanner(QWidget* parent = nullptr);

    void set_path_steps(const QList<Step>& steps);
    void clear_path();
    const QList<Step>& steps() const { return m_steps; }

private:
    void rebuild();

    QHBoxLayout* m_layout = nullptr;
    QList<Step> m_steps;
};

} // namespace vonnel
