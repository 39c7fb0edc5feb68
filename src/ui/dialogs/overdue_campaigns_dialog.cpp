/*
 * Shows one row per overdue campaign in a modal dialog and turns the rows' choices into a list of
 * decisions. The constructor builds the rows once from the dialog's own copy of the overdue pairs;
 * after that m_rows is the list of rows still open, and both the quick actions and Apply work on
 * it. Choosing an action only changes a row's state. apply_decisions first settles the campaigns
 * that cannot be sent, then gathers the decisions and passes them to the store or, without one, to
 * the signal. When the store keeps some, m_rows shrinks to those and the dialog stays open for
 * another try.
 */
#include "ui/dialogs/overdue_campaigns_dialog.h"

#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/dialogs/overdue_campaign_row.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {

// The weight argument is a whole declaration with its semicolon and trailing space ("font-weight:
// bold; "), so an empty one leaves valid CSS with the normal weight. The arguments fill %1 to %4
// by number, not by where they stand: padding is the fourth argument although %4 comes before %3
// in the text.
QString buttonStyle(const char* weight, const char* background, const char* hover, const char* padding) {
    return QStringLiteral("QPushButton { %1background-color: %2; color: white; padding: %4; border: none; "
                          "border-radius: 4px; } QPushButton:hover { background-color: %3; }")
        .arg(QLatin1String(weight), QLatin1String(background), QLatin1String(hover), QLatin1String(padding));
}

} // namespace

OverdueCampaignsDialog::OverdueCampaignsDialog(const std::vector<OverduePair>& overdue, QWidget* parent)
    : HelpButtonMixin<OverdueCampaignsDialog, QDialog>(parent), m_overdue(overdue) {
    setWindowTitle(QStringLiteral("Overdue Scheduled Campaigns"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* header = new QLabel(this);
    header->setTextFormat(Qt::RichText);
    header->setWordWrap(true);
    set_themed_style_sheet(header, QStringLiteral("color: #2c3e50;"));
    header->setText(QStringLiteral("<h2>Overdue Scheduled Campaigns</h2><p>The following campaigns were scheduled to "
                                   "be sent while the application was not running. Please choose how to handle "
                                   "each one:</p>"));
    layout->addWidget(header);

    auto* warning = new QFrame(this);
    // The style below selects by this name. A bare QFrame selector would also match the labels
    // inside, since QLabel derives from QFrame, and give each its own border.
    warning->setObjectName(QStringLiteral("overdueWarning"));
    set_themed_style_sheet(warning,
                           QStringLiteral("QFrame#overdueWarning { background-color: #fff3cd; border: 1px solid "
                                          "#ffc107; border-radius: 6px; padding: 12px; }"));
    auto* warningLayout = new QHBoxLayout(warning);
    auto* icon = icon_label(QStyle::SP_MessageBoxWarning, 32, QStringLiteral("Warning"), warning);
    warningLayout->addWidget(icon);
    auto* warningText = new QLabel(warning);
    warningText->setTextFormat(Qt::RichText);
    warningText->setWordWrap(true);
    set_themed_style_sheet(warningText, QStringLiteral("color: #856404;"));
    warningText->setText(QStringLiteral("<b>Important:</b> Circumstances may have changed since these campaigns were "
                                        "scheduled. Review each campaign before deciding to send."));
    warningLayout->addWidget(warningText, 1);
    layout->addWidget(warning);

    auto* content = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(content);
    rowsLayout->setContentsMargins(4, 4, 4, 4);
    rowsLayout->setSpacing(8);
    // The rows belong to content through Qt's parenting; m_rows only points at them, in the order
    // of the overdue list.
    for (const OverduePair& pair : m_overdue) {
        auto* row = new OverdueCampaignRow(pair.first, pair.second, content);
        rowsLayout->addWidget(row);
        m_rows.push_back(row);
    }
    // Takes up the spare height, so that a few rows stay together at the top.
    rowsLayout->addStretch();
    QScrollArea* scroll = scroll_body(content, this);
    set_themed_style_sheet(scroll, QStringLiteral("QScrollArea { background-color: #f5f5f5; }"));
    layout->addWidget(scroll, 1);

    auto* quick = new QHBoxLayout();
    quick->setSpacing(12);
    auto* quickLabel = new QLabel(QStringLiteral("Quick Actions:"), this);
    set_themed_style_sheet(quickLabel, QStringLiteral("font-weight: bold;"));
    quick->addWidget(quickLabel);
    m_send_all = new QPushButton(QStringLiteral("Send All Now"), this);
    set_themed_style_sheet(m_send_all, buttonStyle("font-weight: bold; ", "#27ae60", "#2ecc71", "6px 12px"));
    m_cancel_all = new QPushButton(QStringLiteral("Cancel All"), this);
    set_themed_style_sheet(m_cancel_all, buttonStyle("font-weight: bold; ", "#e74c3c", "#c0392b", "6px 12px"));
    m_skip_all = new QPushButton(QStringLiteral("Decide All Later"), this);
    set_themed_style_sheet(m_skip_all, buttonStyle("", "#7f8c8d", "#95a5a6", "6px 12px"));
    quick->addWidget(m_send_all);
    quick->addWidget(m_cancel_all);
    quick->addWidget(m_skip_all);
    quick->addStretch();
    layout->addLayout(quick);

    m_problem = plain_label(QString(), this);
    m_problem->setWordWrap(true);
    set_themed_style_sheet(m_problem, QStringLiteral("color: #c0392b; font-weight: bold;"));
    make_keyboard_readable(m_problem);
    m_problem->hide();
    layout->addWidget(m_problem);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    m_apply = new QPushButton(QStringLiteral("Apply Decisions"), this);
    set_themed_style_sheet(m_apply, buttonStyle("font-weight: bold; ", "#3498db", "#2980b9", "10px 24px"));
    bottom->addWidget(m_apply);
    layout->addLayout(bottom);
    size_to_screen(this);

    // The three buttons only change what is checked in the rows; nothing is handed out before
    // Apply Decisions.
    connect(m_send_all, &QPushButton::clicked, this, [this] { set_all(OverdueAction::SEND_NOW); });
    connect(m_cancel_all, &QPushButton::clicked, this, [this] { set_all(OverdueAction::CANCEL); });
    connect(m_skip_all, &QPushButton::clicked, this, [this] { set_all(OverdueAction::SKIP); });
    connect(m_apply, &QPushButton::clicked, this, &OverdueCampaignsDialog::apply_decisions);
}

// Goes through each row's radio button, which updates the row's action in turn. It makes no check
// of its own: Send Now is also set on campaigns that are not ready, and apply_decisions catches
// them. After a partly kept attempt it reaches only the rows still listed.
void OverdueCampaignsDialog::set_all(OverdueAction action) {
    for (OverdueCampaignRow* row : m_rows)
        row->set_action(action);
}

void OverdueCampaignsDialog::apply_decisions() {
    // A campaign that cannot go out as it stands (its booked run would refuse it) is asked about before anything
    // is carried out: it is left for later, or nothing is done and the user chooses again.
    QStringList notReady;
    std::vector<OverdueCampaignRow*> toHold;
    // Only Send Now is held up: a campaign that is not ready can still be cancelled or left for
    // later without a question.
    for (OverdueCampaignRow* row : m_rows)
        if (row->action() == OverdueAction::SEND_NOW && !row->not_ready().isEmpty()) {
            notReady << QStringLiteral("• ") + row->not_ready();
            toHold.push_back(row);
        }
    if (!toHold.empty()) {
        // No is the default, and any answer but Yes returns before a row or the store is touched,
        // so the choices stand as they were.
        if (MessageBox::question(this, QStringLiteral("Send Now"),
                                 QStringLiteral("%1\n\nThese are not sent: they are left for you to decide later, once "
                                                "mended. Carry out the other choices now?")
                                     .arg(notReady.join(QLatin1Char('\n'))),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        // Checking the button updates the row's action at once, so the decisions gathered below
        // already carry SKIP for these rows.
        for (OverdueCampaignRow* row : toHold)
            row->set_action(OverdueAction::SKIP);
    }
    // Each listed row gives one decision, those left for later included; the receiver has to
    // handle SKIP too.
    QList<OverdueCampaignDecision> decisions;
    for (const OverdueCampaignRow* row : m_rows)
        decisions << row->get_decision();
    // Without a store the signal goes out before the dialog closes, so directly connected
    // receivers run while it is still open.
    if (!m_store) {
        emit decisions_made(decisions);
        accept();
        return;
    }
    const Kept kept = m_store(decisions);
    // An empty list of kept decisions is what counts as success; the reason is not looked at then.
    if (kept.decisions.isEmpty()) {
        accept();
        return;
    }
    // The rows carried out go; the others stay as the user set them, for another try.
    std::vector<OverdueCampaignRow*> left;
    for (OverdueCampaignRow* row : m_rows) {
        const OverdueCampaignDecision d = row->get_decision();
        // Matched on both ids, as one campaign may have several schedules: a kept decision for
        // campaign 7, schedule 3 does not hold back the row for campaign 7, schedule 4. The action
        // is not compared.
        const bool stays = std::any_of(kept.decisions.begin(), kept.decisions.end(), [&d](const auto& k) {
            return k.campaign_id == d.campaign_id && k.scheduled_campaign_id == d.scheduled_campaign_id;
        });
        if (stays) {
            left.push_back(row);
        } else {
            // Hidden at once so that it leaves the layout; the deletion itself waits for the event
            // loop.
            row->hide();
            row->deleteLater();
        }
    }
    // The next Apply sees only these rows, so decisions already carried out are not handed to the
    // store twice.
    m_rows = std::move(left);
    m_problem->setText(kept.reason + QStringLiteral("\n\nThese choices were not carried out and are kept: "
                                                    "Apply Decisions tries them again."));
    m_problem->show();
    // The focus may have been in a row that has just gone; on this button the keyboard can start
    // the next try.
    m_apply->setFocus();
}

} // namespace vonnel
