/*
 * Lets the user pick an image file, set its alt text, size and alignment, and see the resulting
 * HTML before accepting. load_file checks and encodes the file, keeps the URI in m_dataUri and
 * enables OK. It then calls regenerate, as does each change in the settings form. The preview and
 * the caller both get their text from get_html, so what is shown is what is inserted. Until a file
 * has loaded, OK stays disabled and get_html returns an empty string.
 */
#include "ui/widgets/image_embed_dialog.h"

#include "ui/components/message_box.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_sizing.h"
#include "ui/widgets/embedded_image.h"
#include "ui/widgets/image_settings_form.h"
#include "utils/invalid_argument.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

ImageEmbedDialog::ImageEmbedDialog(QWidget* parent) : HelpButtonMixin(parent) {
    setWindowTitle(QStringLiteral("Insert Image"));
    set_themed_style_sheet(this, image_dialog_style("vonnel--ImageEmbedDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(scaled(16));
    layout->setContentsMargins(scaled(16), scaled(16), scaled(16), scaled(16));

    auto* fileGroup = new QGroupBox(QStringLiteral("Image File"), this);
    auto* fileRow = new QHBoxLayout(fileGroup);
    fileRow->setContentsMargins(scaled(12), scaled(12), scaled(12), scaled(12));
    m_fileLabel = new QLabel(QStringLiteral("No file selected"), fileGroup);
    m_fileLabel->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(m_fileLabel, QStringLiteral("color: #666;"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), fileGroup);
    browse->setMinimumWidth(scaled(100));
    // The stretch of 1 gives the spare width to the file name, so the button keeps its own size at
    // the right.
    fileRow->addWidget(m_fileLabel, 1);
    fileRow->addWidget(browse);
    layout->addWidget(fileGroup);

    m_settings = new ImageSettingsForm(this);
    m_settings->set_alignment(QStringLiteral("center"));
    layout->addWidget(m_settings);

    m_warning = new QLabel(this);
    set_themed_style_sheet(m_warning, QStringLiteral("color: #d97706; font-size: 0.85em;"));
    m_warning->setWordWrap(true);
    m_warning->hide();
    layout->addWidget(m_warning);

    auto* htmlGroup = new QGroupBox(QStringLiteral("Generated HTML"), this);
    auto* htmlLayout = new QVBoxLayout(htmlGroup);
    htmlLayout->setContentsMargins(scaled(12), scaled(12), scaled(12), scaled(12));
    m_preview = new QPlainTextEdit(htmlGroup);
    m_preview->setReadOnly(true);
    // The editor has no caption of its own, so it takes the group's title as the name a screen
    // reader announces.
    m_preview->setAccessibleName(htmlGroup->title());
    m_preview->setMinimumHeight(scaled(80));
    m_preview->setMaximumHeight(scaled(120));
    set_themed_style_sheet(m_preview,
                           QStringLiteral("font-family: monospace; font-size: 0.85em; background-color: #f5f5f5;"));
    htmlLayout->addWidget(m_preview);
    layout->addWidget(htmlGroup);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // There is nothing to insert yet; load_file enables the button after the first successful
    // load. ok_button() looks it up in m_buttons, so the button box has to exist before this call.
    ok_button()->setEnabled(false);
    layout->addWidget(m_buttons);

    connect(browse, &QPushButton::clicked, this, &ImageEmbedDialog::browse);
    // Connected after the widgets are built, because regenerate() writes to m_preview, which is
    // created later than the form. The alignment set above therefore triggers no early call.
    connect(m_settings, &ImageSettingsForm::changed, this, &ImageEmbedDialog::regenerate);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    _restore_geometry();
    size_to_screen(this);
}

QPushButton* ImageEmbedDialog::ok_button() const {
    return m_buttons->button(QDialogButtonBox::Ok);
}

void ImageEmbedDialog::browse() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select Image"), QString(),
                                                      QString::fromLatin1(IMAGE_FILE_FILTERS));
    // A cancelled file dialog returns an empty path, and a file loaded earlier stays selected.
    if (!path.isEmpty())
        load_file(path);
}

bool ImageEmbedDialog::load_file(const QString& path) {
    try {
        // The members are assigned only after the conversion has succeeded. If a second choice
        // fails, the first file's URI, label, warning and preview all remain, and OK stays
        // enabled.
        auto [uri, size] = image_to_base64_data_uri(path);
        m_path = path;
        m_dataUri = std::move(uri);
        m_size = size;
    } catch (const std::exception& e) {
        MessageBox::warning(this, QStringLiteral("Error"), error_text(e));
        return false;
    }
    m_fileLabel->setText(QFileInfo(path).fileName());
    set_themed_style_sheet(m_fileLabel, QStringLiteral("color: #000;"));
    // The limit itself is still accepted without a warning: 512000 bytes shows none, 512001 does.
    // The image can be inserted in both cases.
    if (m_size > MAX_IMAGE_SIZE_BYTES) {
        m_warning->setText(QStringLiteral("Warning: Image is %1 KB. Large images may slow email loading. Consider "
                                          "using a smaller image.")
                               .arg(image_kilobytes(m_size)));
        m_warning->show();
    } else {
        // Needed when a smaller file follows a large one, whose warning would otherwise stay
        // visible.
        m_warning->hide();
    }
    ok_button()->setEnabled(true);
    // Loading a file changes nothing in the settings form, so no changed signal arrives and the
    // preview has to be refreshed here.
    regenerate();
    return true;
}

QString ImageEmbedDialog::get_html() const {
    // Without this check an img with an empty source would be built. ImageEmbedButton::run treats
    // the empty string as nothing to insert.
    if (m_dataUri.isEmpty())
        return {};
    return generate_image_html(m_dataUri, m_settings->alt_text(), m_settings->width(), m_settings->height(),
                               m_settings->alignment());
}

void ImageEmbedDialog::regenerate() {
    // Set as plain text so that the tags themselves are shown and the block is not rendered.
    m_preview->setPlainText(get_html());
}

} // namespace vonnel
