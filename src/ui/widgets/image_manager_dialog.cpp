/*
 * Lists the embedded images of a text and rewrites that text as they are edited or deleted. The
 * dialog keeps a working copy in m_content and, in m_images, the blocks parsed from it with their
 * offsets. Each button leads to replaceBlock(), which splices new text over one block; then
 * content_updated is emitted and refresh() parses the text and builds the entries again. That last
 * step is essential, because a replacement of another length shifts the offsets of the blocks
 * behind it.
 */
#include "ui/widgets/image_manager_dialog.h"

#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"

#include "ui/components/message_box.h"
#include "ui/components/theme_manager.h"
#include "ui/widgets/image_edit_dialog.h"
#include "ui/widgets/image_settings_form.h"
#include "ui/widgets/token_vocabulary.h"
#include "utils/logging.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.widgets.image_manager");
}

} // namespace

ImageManagerDialog::ImageManagerDialog(const QString& html_content, QWidget* parent)
    : HelpButtonMixin(parent), m_original(html_content), m_content(html_content) {
    setWindowTitle(QStringLiteral("Manage Images"));
    set_themed_style_sheet(this, image_dialog_style("vonnel--ImageManagerDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(scaled(12));
    layout->setContentsMargins(scaled(16), scaled(16), scaled(16), scaled(16));
    auto* header = new QLabel(QStringLiteral("Embedded Images"), this);
    set_themed_style_sheet(header, QStringLiteral("font-weight: bold; font-size: 1.1em;"));
    layout->addWidget(header);
    m_countLabel = new QLabel(this);
    set_themed_style_sheet(m_countLabel, QStringLiteral("color: #666; font-size: 0.85em;"));
    layout->addWidget(m_countLabel);
    auto* listWidget = new QWidget(this);
    m_list = new QVBoxLayout(listWidget);
    m_list->setSpacing(scaled(10));
    m_list->setContentsMargins(scaled(8), scaled(8), scaled(8), scaled(8));
    // Never narrower than its entries, so no sideways bar.
    auto* scroll = m_scroll = scroll_body(listWidget, this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(scroll, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // refresh() writes to m_countLabel and m_list, so it can run only once both exist.
    refresh();
    _restore_geometry();
    size_to_screen(this, QSize(550, 400));
}

// Throws away the entries and makes them again from m_content, so that m_images, the indexes held
// by the buttons and the text agree. Call it after every change to m_content.
void ImageManagerDialog::refresh() {
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The click that led here may come from a button inside this very entry, so the widget
            // must outlive the handler and is deleted later by the event loop. Until then it is
            // hidden, or it would still show beside the new entries.
            w->hide();
            w->deleteLater();
        }
        // takeAt() passes the layout item to the caller, and deleting it does not delete its
        // widget. The stretch at the end is an item without a widget.
        delete item;
    }
    m_images = parse_embedded_images(m_content);
    m_countLabel->setText(QStringLiteral("%1 image(s) found").arg(m_images.size()));
    if (m_images.empty()) {
        auto* empty = new QLabel(QStringLiteral("No embedded images found in the content."), m_list->parentWidget());
        set_themed_style_sheet(empty, QStringLiteral("color: #999; font-style: italic; padding: 20px;"));
        empty->setAlignment(Qt::AlignCenter);
        m_list->addWidget(empty);
    } else {
        for (size_t i = 0; i < m_images.size(); ++i)
            m_list->addWidget(buildEntry(int(i), m_images[i]));
    }
    m_list->addStretch();
    place_in_tab_order(m_list->parentWidget()); // entries made again stand where the list does, not after Close
}

// Builds one row: thumbnail, details, buttons. The frame is a child of the list widget from the
// start, and refresh() puts it into the layout.
QWidget* ImageManagerDialog::buildEntry(int index, const EmbeddedImage& image) {
    auto* frame = new QFrame(m_list->parentWidget());
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    set_themed_style_sheet(
        frame, QStringLiteral("QFrame { background-color: white; border: 1px solid #ddd; border-radius: 6px; }"));
    auto* row = new QHBoxLayout(frame);
    row->setSpacing(scaled(12));
    row->setContentsMargins(scaled(12), scaled(12), scaled(12), scaled(12));

    auto* thumb = new QLabel(frame);
    thumb->setFixedSize(scaled(80), scaled(80));
    thumb->setAlignment(Qt::AlignCenter);
    set_themed_style_sheet(thumb, QStringLiteral("background-color: #f5f5f5; border-radius: 4px;"));
    const QPixmap pixmap = image.to_pixmap(scaled(80) - scaled(10));
    // An image that yields no pixmap still gets an entry, so it can be edited or deleted.
    if (pixmap.isNull())
        thumb->setText(QStringLiteral("N/A"));
    else
        thumb->setPixmap(pixmap);
    row->addWidget(thumb);

    auto* details = new QVBoxLayout();
    details->setSpacing(scaled(4));
    QString alt = image.alt_text.isEmpty() ? QStringLiteral("(no alt text)") : image.alt_text;
    // Forty characters are shown whole; 41 become 37 plus three dots, which is 40 again. The cut
    // comes before the escaping below, so it cannot split an entity such as "&amp;".
    if (alt.size() > 40)
        alt = alt.left(37) + QStringLiteral("...");
    // Alt text is the user's own: escaped into the bold caption.
    auto* altLabel = new QLabel(QStringLiteral("<b>Alt:</b> %1").arg(alt.toHtmlEscaped()), frame);
    altLabel->setTextFormat(Qt::RichText);
    altLabel->setWordWrap(true);
    details->addWidget(altLabel);
    // A size that is not set is left out: a width of 300 alone reads "300px wide", with a height
    // of 200 it reads "300px wide, 200px tall", and with neither "Auto size".
    QStringList dims;
    if (image.width)
        dims.append(QStringLiteral("%1px wide").arg(*image.width));
    if (image.height)
        dims.append(QStringLiteral("%1px tall").arg(*image.height));
    auto* info = new QLabel(QStringLiteral("Align: %1 | %2 | ~%3 KB")
                                .arg(tokens::title_case(image.align),
                                     dims.isEmpty() ? QStringLiteral("Auto size") : dims.join(QStringLiteral(", ")))
                                .arg(image_kilobytes(image.size_bytes())),
                            frame);
    info->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(info, QStringLiteral("color: #666; font-size: 0.85em;"));
    details->addWidget(info);
    details->addStretch();
    row->addLayout(details, 1);

    auto* actions = new QVBoxLayout();
    actions->setSpacing(scaled(6));
    auto* edit = new QPushButton(QStringLiteral("Edit"), frame);
    edit->setMinimumWidth(scaled(70));
    auto* remove = new QPushButton(QStringLiteral("Delete"), frame);
    remove->setMinimumWidth(scaled(70));
    set_themed_style_sheet(remove, QStringLiteral("color: #c0392b;"));
    actions->addWidget(edit);
    actions->addWidget(remove);
    actions->addStretch();
    row->addLayout(actions);
    // The lambdas hold the index by value. It stays right because every successful edit or delete
    // rebuilds all entries with new indexes.
    connect(edit, &QPushButton::clicked, this, [this, index] { edit_image(index); });
    connect(remove, &QPushButton::clicked, this, [this, index] { delete_image(index); });
    return frame;
}

// Returns false and leaves m_content untouched when the index is out of range or the block no
// longer stands at its offsets. After true, m_images is out of date until refresh() runs, so a
// second replacement must not come before that.
bool ImageManagerDialog::replaceBlock(int index, const QString& replacement) {
    if (index < 0 || size_t(index) >= m_images.size())
        return false;
    const EmbeddedImage& image = m_images[size_t(index)];
    // With offsets 10 and 50 this compares the 40 characters from position 10 with the block as
    // parsed. A mismatch means the offsets belong to another text, and replacing there would cut
    // into unrelated content.
    if (m_content.mid(image.start_pos, image.end_pos - image.start_pos) != image.full_html)
        return false;
    m_content.replace(image.start_pos, image.end_pos - image.start_pos, replacement);
    return true;
}

void ImageManagerDialog::edit_image(int index) {
    if (index < 0 || size_t(index) >= m_images.size())
        return;
    ImageEditDialog dialog(m_images[size_t(index)], this);
    if (dialog.exec() == QDialog::Accepted)
        apply_edit(index, dialog.get_updated_html());
}

void ImageManagerDialog::apply_edit(int index, const QString& html) {
    if (!replaceBlock(index, html))
        return;
    // Listeners are told before the list is rebuilt: during the signal get_content() already
    // returns the new text, while images() still holds the blocks of the old one.
    emit content_updated(m_content);
    refresh();
    logger()->info("Image {} updated", index + 1);
}

void ImageManagerDialog::delete_image(int index) {
    if (index < 0 || size_t(index) >= m_images.size())
        return;
    // No is the default button, so pressing Enter at once deletes nothing.
    if (MessageBox::question(this, QStringLiteral("Delete Image"),
                             QStringLiteral("Are you sure you want to delete this image?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // An empty replacement removes just the block; the text around it stays. After deleting index
    // 1 of three, the former index 2 becomes 1 in refresh().
    if (!replaceBlock(index, QString()))
        return;
    emit content_updated(m_content);
    refresh();
    // The log counts from 1 and names the position the image had before the list was rebuilt.
    logger()->info("Image {} deleted", index + 1);
}

} // namespace vonnel
