#pragma once

#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"
#include "ui/widgets/embedded_image.h"

#include <QDialog>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vonnel {

// "Manage Images": lists the image blocks of a content text with Edit and Delete for each.
class ImageManagerDialog
    : public HelpButtonMixin<ImageManagerDialog, GeometryPersistenceMixin<ImageManagerDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "campaign_editor";
    static constexpr const char* GEOMETRY_ID = "image_manager";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 650;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 500;

    explicit ImageManagerDialog(const QString& html_content, QWidget* parent = nullptr);

    QString get_content() const { return m_content; }
    const std::vector<EmbeddedImage>& images() const { return m_images; }
    QLabel* count_label() const { return m_countLabel; }

    // The entry's Edit button: runs the edit dialog on the entry (0-based) and applies it when saved.
    void edit_image(int index);
    // Writes the edit dialog's block in place of the entry's own block.
    void apply_edit(int index, const QString& html);
    // The entry's Delete button: asks, then removes the entry's block.
    void delete_image(int index);

signals:
    // The whole working content after each edit or delete.
    void content_updated(const QString& content);

private:
    void refresh();
    // Replaces the text of the chosen block, found by its own offsets so that an identical twin is left alone.
    bool replaceBlock(int index, const QString& replacement);
    QWidget* buildEntry(int index, const EmbeddedImage& image);

    QString m_original;
    QString m_content;
    std::vector<EmbeddedImage> m_images;
    QLabel* m_countLabel = nullptr;
    QVBoxLayout* m_list = nullptr;
    QScrollArea* m_scroll = nullptr;
};

} // namespace vonnel
