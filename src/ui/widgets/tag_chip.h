#pragma once

#include "models/tag.h"

#include <QFrame>

class QPushButton;

namespace vonnel {

// A pill-shaped toggle for one tag, in the tag's colour when checked.
class TagChip : public QFrame {
    Q_OBJECT
public:
    explicit TagChip(const Tag& tag, QWidget* parent = nullptr);
    // A chip for a name the master list does not hold (tags imported with subscribers).
    explicit TagChip(const QString& unlisted_name, QWidget* parent = nullptr);

    QString tag_name() const { return m_name; }
    bool is_listed() const { return m_tag.id.has_value(); }
    const Tag& tag() const { return m_tag; }
    bool is_checked() const { return m_checked; }
    void set_checked(bool checked, bool emit_signal = true);

signals:
    void toggled(const QString& tag_name, bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setupUi();
    void onClicked();
    void updateStyle();
    // The size the frame needs for the button as the current style draws it.
    QSize contentSize();

    Tag m_tag;
    QString m_name;
    bool m_checked = false;
    QPushButton* m_button = nullptr;
};

} // namespace vonnel
