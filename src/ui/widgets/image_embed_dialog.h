#pragma once

#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vonnel {

class ImageSettingsForm;

// "Insert Image": turns an image file into an embedded image block.
class ImageEmbedDialog : public HelpButtonMixin<ImageEmbedDialog, GeometryPersistenceMixin<ImageEmbedDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "campaign_editor";
    static constexpr const char* GEOMETRY_ID = "image_embed";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 550;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 500;

    explicit ImageEmbedDialog(QWidget* parent = nullptr);

    // The block for the current settings; empty while no file is loaded.
    QString get_html() const;
    // Loads the file as Browse... does once chosen; false (after the "Error" box) when it cannot be embedded.
    bool load_file(const QString& path);

    ImageSettingsForm* settings_form() const { return m_settings; }
    QLabel* file_label() const { return m_fileLabel; }
    QLabel* size_warning() const { return m_warning; }
    QPlainTextEdit* preview_box() const { return m_preview; }
    QPushButton* ok_button() const;

private:
    void browse();
    void regenerate();

    QString m_path;
    QString m_dataUri;
    qint64 m_size = 0;
    QLabel* m_fileLabel = nullptr;
    ImageSettingsForm* m_settings = nullptr;
    QLabel* m_warning = nullptr;
    QPlainTextEdit* m_preview = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

} // namespace vonnel
