#pragma once

#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"
#include "ui/widgets/embedded_image.h"

#include <QDialog>

class QLabel;

namespace vonnel {

class ImageSettingsForm;

// "Edit Image": changes one block's alt text, size and alignment, or replaces its image.
class ImageEditDialog : public HelpButtonMixin<ImageEditDialog, GeometryPersistenceMixin<ImageEditDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "campaign_editor";
    static constexpr const char* GEOMETRY_ID = "image_edit";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 550;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 450;

    explicit ImageEditDialog(const EmbeddedImage& image, QWidget* parent = nullptr);

    QString get_updated_html() const;
    QString get_original_html() const { return m_image.full_html; }
    // Replaces the image as "Replace Image..." does once a file is chosen; false (after the "Error" box) otherwise.
    bool replace_with_file(const QString& path);

    ImageSettingsForm* settings_form() const { return m_settings; }
    QLabel* thumbnail() const { return m_thumb; }
    QLabel* info_label() const { return m_info; }

private:
    void chooseReplacement();

    EmbeddedImage m_image;
    QString m_dataUri;
    QString m_replacementPath;
    QLabel* m_thumb = nullptr;
    QLabel* m_info = nullptr;
    ImageSettingsForm* m_settings = nullptr;
};

} // namespace vonnel
