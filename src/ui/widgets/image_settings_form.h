#pragma once

#include <QGroupBox>
#include <optional>

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vonnel {

// The "Image Settings" group the insert and edit dialogs share: alt text, width, height (0 is "Auto") and one of
// three alignment buttons.
class ImageSettingsForm : public QGroupBox {
    Q_OBJECT
public:
    explicit ImageSettingsForm(QWidget* parent = nullptr);

    QLineEdit* alt_edit() const { return m_alt; }
    QSpinBox* width_spin() const { return m_width; }
    QSpinBox* height_spin() const { return m_height; }
    QPushButton* align_button(const QString& align) const;

    QString alt_text() const;
    std::optional<int> width() const;
    std::optional<int> height() const;
    // "left", "right", or "center" (also when none is checked).
    QString alignment() const;
    // Checks the button whose word equals align exactly; any other text leaves all unchecked.
    void set_alignment(const QString& align);

signals:
    void changed();

private:
    void choose(QPushButton* button);

    QLineEdit* m_alt = nullptr;
    QSpinBox* m_width = nullptr;
    QSpinBox* m_height = nullptr;
    QPushButton* m_left = nullptr;
    QPushButton* m_center = nullptr;
    QPushButton* m_right = nullptr;
};

// The file chooser filters of the image dialogs.
inline constexpr const char* IMAGE_FILE_FILTERS = "Images (*.png *.jpg *.jpeg *.gif *.webp);;All Files (*)";

// Kilobytes for the image dialogs: bytes / 1024, rounded to nearest with ties to even.
qint64 image_kilobytes(qint64 bytes);
// The frame the three image dialogs share.
QString image_dialog_style(const char* class_name);

} // namespace vonnel
