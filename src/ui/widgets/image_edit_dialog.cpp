/*
 * Edits one existing image block. The constructor fills the thumbnail, the info text and the
 * settings form from the given EmbeddedImage, and replace_with_file swaps in another picture.
 * get_updated_html then builds a new block from m_dataUri and the form's current values. m_image
 * is not changed, so the original HTML stays available beside the updated one, and the dialog
 * itself does not touch the content text.
 */
#include "ui/widgets/image_edit_dialog.h"

#include "ui/components/message_box.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_sizing.h"
#include "ui/widgets/image_settings_form.h"
#include "utils/invalid_argument.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vonnel {

// m_dataUri starts as the block's own URI, so saving without choosing a replacement keeps the same
// picture.
ImageEditDialog::ImageEditDialog(const EmbeddedImage& image, QWidget* parent)
    : HelpButtonMixin(parent), m_image(image), m_dataUri(image.data_uri) {
    setWindowTitle(QStringLiteral("Edit Image"));
    // Qt style sheets write the :: of a namespaced class as --, so this string has to follow when
    // the class or the namespace is renamed.
    set_themed_style_sheet(this, image_dialog_style("vonnel--ImageEditDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(scaled(16));
    layout->setContentsMargins(scaled(16), scaled(16), scaled(16), scaled(16));

    auto* current = new QGroupBox(QStringLiteral("Current Image"), this);
    auto* row = new QHBoxLayout(current);
    row->setContentsMargins(scaled(12), scaled(12), scaled(12), scaled(12));
    row->setSpacing(scaled(16));
    m_thumb = new QLabel(current);
    m_thumb->setFixedSize(scaled(120), scaled(120));
    m_thumb->setAlignment(Qt::AlignCenter);
    set_themed_style_sheet(m_thumb,
                           QStringLiteral("background-color: #f0f0f0; border: 1px solid #ddd; border-radius: 4px;"));
    row->addWidget(m_thumb);
    auto* column = new QVBoxLayout();
    column->setSpacing(scaled(8));
    m_info = new QLabel(current);
    // The label later shows a file name. As plain text, a name with < or & in it appears as it is
    // and is not taken for markup.
    m_info->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(m_info, QStringLiteral("font-size: 0.85em; color: #666;"));
    column->addWidget(m_info);
    auto* replace = new QPushButton(QStringLiteral("Replace Image..."), current);
    replace->setMinimumWidth(scaled(130));
    column->addWidget(replace);
    column->addStretch();
    row->addLayout(column);
    row->addStretch();
    layout->addWidget(current);

    m_settings = new ImageSettingsForm(this);
    layout->addWidget(m_settings);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    const QPixmap pixmap = image.to_pixmap(100);
    if (pixmap.isNull())
        m_thumb->setText(QStringLiteral("Preview\nUnavailable"));
    else
        m_thumb->setPixmap(pixmap);
    // The size is worked out from the length of the URI, hence the "~": 4000 characters after the
    // comma count as 3000 bytes.
    m_info->setText(
        QStringLiteral("Type: %1\nSize: ~%2 KB").arg(image.mime_type()).arg(image_kilobytes(image.size_bytes())));
    m_settings->alt_edit()->setText(image.alt_text);
    // An absent size is entered as 0, which generate_image_html treats like no size at all.
    m_settings->width_spin()->setValue(image.width.value_or(0));
    m_settings->height_spin()->setValue(image.height.value_or(0));
    m_settings->set_alignment(image.align);

    connect(replace, &QPushButton::clicked, this, &ImageEditDialog::chooseReplacement);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _restore_geometry();
    size_to_screen(this);
}

void ImageEditDialog::chooseReplacement() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select Replacement Image"), QString(),
                                                      QString::fromLatin1(IMAGE_FILE_FILTERS));
    // A cancelled file dialog returns an empty path, and the current image then stays.
    if (!path.isEmpty())
        replace_with_file(path);
}

bool ImageEditDialog::replace_with_file(const QString& path) {
    qint64 size = 0;
    try {
        // The pair is held by value and not const, so the long URI can be moved out of it. A
        // failed conversion throws before m_dataUri is assigned, which leaves the old image,
        // thumbnail and info text in place.
        auto [uri, bytes] = image_to_base64_data_uri(path);
        m_dataUri = std::move(uri);
        size = bytes;
    } catch (const std::exception& e) {
        MessageBox::warning(this, QStringLiteral("Error"), error_text(e));
        return false;
    }
    m_replacementPath = path;
    // The thumbnail is read from the file and can fail although the conversion passed, for example
    // for a WebP file when Qt has no plugin for it. Only the preview is lost then; the image is
    // still used.
    const QPixmap pixmap(path);
    if (pixmap.isNull())
        m_thumb->setText(QStringLiteral("Preview\nUnavailable"));
    else
        m_thumb->setPixmap(pixmap.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_info->setText(QStringLiteral("NEW: %1\nSize: ~%2 KB").arg(QFileInfo(path).fileName()).arg(image_kilobytes(size)));
    // This limit only warns. By now the new image is in place, so the result is true either way: a
    // 600 KB file warns and is kept, while one above MAX_EMBED_SIZE_BYTES was already refused by
    // the conversion.
    if (size > MAX_IMAGE_SIZE_BYTES)
        MessageBox::warning(
            this, QStringLiteral("Large Image"),
            QStringLiteral("Image is %1 KB. Large images may slow email loading.").arg(image_kilobytes(size)));
    return true;
}

QString ImageEditDialog::get_updated_html() const {
    // Built afresh on each call, so it reflects the form at that moment, and the wrapper and
    // styles are rewritten in the standard form.
    return generate_image_html(m_dataUri, m_settings->alt_text(), m_settings->width(), m_settings->height(),
                               m_settings->alignment());
}

} // namespace vonnel
