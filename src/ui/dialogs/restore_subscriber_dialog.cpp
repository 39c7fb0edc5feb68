/*
 * Asks, in a modal dialog, whether a set of subscribers should be restored, and passes their ids
 * on through restore_confirmed when the user agrees. The dialog changes no data itself: whoever
 * connects to the signal does the restoring. The ids decide what is restored, while the e-mail
 * addresses serve only as a preview.
 */
#include "ui/dialogs/restore_subscriber_dialog.h"

#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

RestoreSubscriberDialog::RestoreSubscriberDialog(const QList<qint64>& subscriber_ids,
                                                 const QStringList& subscriber_emails, QWidget* parent)
    : HelpButtonMixin(parent), m_ids(subscriber_ids) {
    setWindowTitle(QStringLiteral("Restore Subscribers"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    // The count comes from the ids, not from the addresses, which may be left out: it picks the
    // singular or plural question.
    const int count = int(m_ids.size());
    auto* message = new QLabel(count == 1 ? QStringLiteral("Restore this subscriber from the archive?")
                                          : QStringLiteral("Restore %1 subscribers from the archive?").arg(count),
                               this);
    message->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(message);
    if (!subscriber_emails.isEmpty()) {
        auto* caption = new QLabel(QStringLiteral("Subscribers to restore:"), this);
        layout->addWidget(caption);
        auto* list = new QListWidget(this);
        name_by_label(caption, list);
        list->setMaximumHeight(120);
        // At most ten addresses are listed, so with 14 of them the list shows ten and then "...
        // and 4 more".
        for (int i = 0; i < subscriber_emails.size() && i < 10; ++i)
            list->addItem(subscriber_emails[i]);
        if (subscriber_emails.size() > 10)
            list->addItem(QStringLiteral("... and %1 more").arg(subscriber_emails.size() - 10));
        layout->addWidget(list);
    }
    auto* note = new QLabel(QStringLiteral("Restored subscribers will appear in the main subscriber list."), this);
    set_themed_style_sheet(note, QStringLiteral("color: gray; font-size: 0.85em;"));
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Yes)->setText(QStringLiteral("Restore"));
    connect(buttons->button(QDialogButtonBox::Yes), &QPushButton::clicked, this, [this] {
        get_logger("vonnel_app.ui.dialogs.delete_subscriber_dialog")
            ->info("Restore confirmed: {} subscribers", m_ids.size());
        // Emitted before accept(), so directly connected receivers have the ids before the dialog
        // finishes. Cancel and Escape go through reject() and emit nothing.
        emit restore_confirmed(m_ids);
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    size_to_screen(this);
}

} // namespace vonnel
