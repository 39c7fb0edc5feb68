/*
 * Asks for a final yes before subscribers are deleted, and deletes nothing itself. The constructor
 * fixes the wording and the widgets from the ids and emails it is given, then leaves the Delete
 * button to updateDeleteButton(), which reads the confirmation box. A click on Delete runs
 * onDelete(), which packs the ids into a DeleteRequest, emits it and closes the dialog as
 * accepted; Cancel rejects without emitting.
 */
#include "ui/dialogs/delete_subscriber_dialog.h"

#include "ui/components/button_style.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

// The ids decide the count, the wording and whether a confirmation box appears; the emails only
// fill the list and can be left out. m_list and m_confirm stay null when they are not needed, so
// users of email_list() and confirm_box() must check for null.
DeleteSubscriberDialog::DeleteSubscriberDialog(const QList<qint64>& subscriber_ids,
                                               const QStringList& subscriber_emails, QWidget* parent,
                                               bool /*allow_hard_delete: every deletion is permanent*/)
    : HelpButtonMixin(parent), m_ids(subscriber_ids) {
    setWindowTitle(QStringLiteral("Confirm Deletion"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    const int count = int(m_ids.size());
    m_warning = new QLabel(this);
    m_warning->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(m_warning, QStringLiteral("font-weight: bold; font-size: 1.1em;"));
    m_warning->setText(QString::fromUtf8("\u26a0\ufe0f ") +
                       (count == 1 ? QStringLiteral("Are you sure you want to delete this subscriber?")
                                   : QStringLiteral("Are you sure you want to delete %1 subscribers?").arg(count)));
    layout->addWidget(m_warning);

    if (!subscriber_emails.isEmpty()) {
        auto* caption = new QLabel(QStringLiteral("The following subscribers will be deleted:"), this);
        layout->addWidget(caption);
        m_list = new QListWidget(this); // list items are plain text
        name_by_label(caption, m_list);
        m_list->setMaximumHeight(150);
        // At most ten emails are listed and one more row sums up the rest: 12 emails give ten rows
        // and "... and 2 more", while exactly 10 give no extra row.
        for (int i = 0; i < subscriber_emails.size() && i < 10; ++i)
            m_list->addItem(subscriber_emails[i]);
        if (subscriber_emails.size() > 10)
            m_list->addItem(QStringLiteral("... and %1 more").arg(subscriber_emails.size() - 10));
        layout->addWidget(m_list);
    }

    // Nothing keeps an archive of deleted subscribers: every deletion is permanent, and the dialog says so
    // instead of offering an archive that does not exist.
    layout->addWidget(new QLabel(QStringLiteral("Delete mode:"), this));
    auto* mode = new QLabel(QStringLiteral("Permanent (hard delete) - Cannot be undone!"), this);
    set_themed_style_sheet(mode, QStringLiteral("color: #d32f2f;"));
    layout->addWidget(mode);

    if (count > 1) {
        m_confirm = new QCheckBox(QStringLiteral("I confirm I want to delete %1 subscribers").arg(count), this);
        connect(m_confirm, &QCheckBox::toggled, this, &DeleteSubscriberDialog::updateDeleteButton);
        layout->addWidget(m_confirm);
    }
    auto* permanent = new QLabel(
        QString::fromUtf8("\u26a0\ufe0f ") +
            QStringLiteral("Hard delete will permanently remove all subscriber data including delivery history."),
        this);
    permanent->setWordWrap(true);
    set_themed_style_sheet(permanent, QStringLiteral("color: #d32f2f; font-size: 0.85em;"));
    layout->addWidget(permanent);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::Cancel, this);
    m_deleteButton = buttons->button(QDialogButtonBox::Yes);
    m_deleteButton->setText(QStringLiteral("Delete"));
    m_deleteButton->setStyleSheet(QStringLiteral("QPushButton { background-color: #d32f2f; color: white; }") +
                                  disabled_button_rule());
    // The button's own click is connected and the button box's accepted signal is not, so a click
    // on Delete closes the dialog only by way of onDelete().
    connect(m_deleteButton, &QPushButton::clicked, this, &DeleteSubscriberDialog::onDelete);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    size_to_screen(this);
    // Has to come after m_deleteButton and m_confirm are set up, as it reads both: with 3 ids
    // Delete starts disabled, with 1 id it starts enabled.
    updateDeleteButton();
}

void DeleteSubscriberDialog::updateDeleteButton() {
    // A null m_confirm means that no tick is asked for.
    m_deleteButton->setEnabled(!m_confirm || m_confirm->isChecked());
}

void DeleteSubscriberDialog::onDelete() {
    if (m_confirm && !m_confirm->isChecked())
        return;
    DeleteRequest request{m_ids, m_mode, true};
    get_logger("vonnel_app.ui.dialogs.delete_subscriber_dialog")
        ->info("Deletion confirmed: {} subscribers, mode={}", m_ids.size(), toString(m_mode));
    // Directly connected receivers run here, before accept() closes the dialog.
    emit deletion_confirmed(request);
    accept();
}

} // namespace vonnel
