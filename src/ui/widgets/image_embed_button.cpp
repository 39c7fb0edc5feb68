/*
 * A click runs the insert dialog modally and emits html_generated with the block it made.
 * Cancelling, or an empty result, emits nothing; putting the HTML into a text is left to the
 * signal's receiver.
 */
#include "ui/widgets/image_embed_button.h"

#include "ui/widgets/image_embed_dialog.h"
#include "utils/logging.h"

namespace vonnel {

ImageEmbedButton::ImageEmbedButton(QWidget* parent) : QPushButton(QStringLiteral("Insert Image..."), parent) {
    setToolTip(QStringLiteral("Insert an image from file (will be embedded as base64)"));
    connect(this, &QPushButton::clicked, this, &ImageEmbedButton::run);
}

void ImageEmbedButton::run() {
    ImageEmbedDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString html = dialog.get_html();
    if (html.isEmpty())
        return;
    emit html_generated(html);
    get_logger("vonnel_app.ui.widgets.image_embed")->info("Image HTML generated");
}

} // namespace vonnel
