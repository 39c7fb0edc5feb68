/*
 * Hands the text from the getter to an ImageManagerDialog on each click and relays the dialog's
 * changes through content_updated; with no getter or no images it shows a message instead.
 */
#include "ui/widgets/image_manage_button.h"

#include "ui/components/message_box.h"
#include "ui/widgets/embedded_image.h"
#include "ui/widgets/image_manager_dialog.h"

namespace vonnel {

ImageManageButton::ImageManageButton(QWidget* parent) : QPushButton(QStringLiteral("Manage Images..."), parent) {
    setToolTip(QStringLiteral("Edit or delete embedded images"));
    connect(this, &QPushButton::clicked, this, &ImageManageButton::run);
}

void ImageManageButton::run() {
    if (!m_getter) {
        MessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("No content available to manage."));
        return;
    }
    const QString content = m_getter();
    if (parse_embedded_images(content).empty()) {
        MessageBox::information(this, QStringLiteral("No Images"),
                                QStringLiteral("No embedded images found in the content."));
        return;
    }
    // The dialog works on the text read above and exec() blocks until it closes, so edits leave
    // through the signal and the getter is not asked again.
    ImageManagerDialog dialog(content, this);
    connect(&dialog, &ImageManagerDialog::content_updated, this, &ImageManageButton::content_updated);
    dialog.exec();
}

} // namespace vonnel
