/*
 * Asks for confirmation before a group of subscribers is unsubscribed, and asks harder when the
 * group is large. The selection is fixed at construction and decides whether a confirmation box is
 * created at all. The pointer to that box then carries the rule for the rest of the dialog: null
 * means no tick is needed. The rule is applied twice, to the button's enabled state and again on
 * confirming, before the request is emitted and the dialog accepted.
 */
#include "ui/dialogs/bulk_unsubscribe_dialog.h"

#include "ui/components/count_text.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.bulk_unsubscribe_dialog");
    return l;
}

} // namespace

BulkUnsubscribeDialog::BulkUnsubscribeDialog(const QList<qint64>& subscriber_ids, QWidget* parent)
    : HelpButtonMixin(parent), m_ids(subscriber_ids) {
    _setup_ui();
    _connect_signals();
    // The box has not been toggled yet, so the button's first state must be set by hand: disabled
    // for a large selection, since a new check box starts unticked, and enabled otherwise.
    _update_button_state();
    logger()->debug("BulkUnsubscribeDialog initialized for {} subscribers", m_ids.size());
}

void BulkUnsubscribeDialog::_setup_ui() {
    setWindowTitle(QStringLiteral("Bulk Unsubscribe"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    const int count = subscriber_count();
    auto* warning = new QLabel(this);
    warning->setObjectName(QStringLiteral("warningLabel"));
    warning->setWordWrap(true);
    set_themed_style_sheet(warning, QStringLiteral("font-weight: bold; font-size: 1.1em;"));
    warning->setText(
        QString::fromUtf8("\u26a0\ufe0f ") +
        (count == 1 ? QStringLiteral("Are you sure you want to unsubscribe this subscriber?")
                    : QStringLiteral("Are you sure you want to unsubscribe %1 subscribers?").arg(count_text(count))));
    layout->addWidget(warning);

    auto* info = new QLabel(QStringLiteral("Unsubscribed subscribers will no longer receive email campaigns.\n"
                                           "Their consent status will be revoked."),
                            this);
    info->setObjectName(QStringLiteral("infoLabel"));
    info->setWordWrap(true);
    layout->addWidget(info);

    auto* note = new QLabel(
        QStringLiteral(
            "Note: Subscribers can be re-subscribed later by editing their profile and re-granting consent."),
        this);
    note->setObjectName(QStringLiteral("noteLabel"));
    note->setWordWrap(true);
    set_themed_style_sheet(note, QStringLiteral("color: gray; font-size: 0.85em;"));
    layout->addWidget(note);

    // Strictly above the threshold: 10 subscribers get no box, 11 do. Without it m_confirmCheck
    // stays null, which the other methods test before using it.
    if (count > CONFIRM_THRESHOLD) {
        m_confirmCheck = new QCheckBox(
            QStringLiteral("I confirm I want to unsubscribe %1 subscribers").arg(count_text(count)), this);
        m_confirmCheck->setObjectName(QStringLiteral("confirmCheck"));
        layout->addWidget(m_confirmCheck);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    m_unsubscribeButton = buttons->button(QDialogButtonBox::Yes);
    m_unsubscribeButton->setText(QStringLiteral("Unsubscribe"));
    // Yes leads to _on_confirm and not straight to accept(), so the tick is checked again before
    // anything is emitted.
    connect(buttons, &QDialogButtonBox::accepted, this, &BulkUnsubscribeDialog::_on_confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    size_to_screen(this);
}

void BulkUnsubscribeDialog::_connect_signals() {
    if (m_confirmCheck)
        connect(m_confirmCheck, &QCheckBox::toggled, this, &BulkUnsubscribeDialog::_update_button_state);
}

void BulkUnsubscribeDialog::_update_button_state() {
    m_unsubscribeButton->setEnabled(!m_confirmCheck || m_confirmCheck->isChecked());
}

void BulkUnsubscribeDialog::_on_confirm() {
    // A large selection is never confirmed without the box ticked, whichever way the accept came.
    if (m_confirmCheck && !m_confirmCheck->isChecked())
        return;
    // confirmed is set to true only here, past the check above, so an emitted request always
    // carries it. The count is taken from the same m_ids as the list, so the two agree.
    BulkUnsubscribeRequest request{m_ids, subscriber_count(), true};
    logger()->info("Bulk unsubscribe confirmed: {} subscribers", request.subscriber_count);
    // A directly connected receiver finishes its work before accept() closes the dialog.
    emit unsubscribe_confirmed(request);
    accept();
}

} // namespace vonnel
