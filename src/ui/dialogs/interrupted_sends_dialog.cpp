/*
 * Builds a modal window from a list of interrupted sends, one framed block per campaign, with a
 * row of radio buttons under each address in doubt. While the blocks are built, each row's
 * delivery id is stored beside its button group, and that list is what decisions() later reads.
 * Closing rejects the dialog and applying accepts it; neither writes anything. The caller
 * therefore has to look at the dialog's result before it acts on decisions(), which reports the
 * buttons as they stand in both cases.
 */
#include "ui/dialogs/interrupted_sends_dialog.h"

#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/components/wrapping_label.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {

QString summaryOf(const InterruptedSend& send) {
    QString text = QStringLiteral("Sent: %1   Remaining: %2   In doubt: %3")
                       .arg(send.sent)
                       .arg(send.remaining)
                       .arg(send.in_doubt.size());
    return text;
}

// Builds the text from independent sentences joined by a space. A status other than "sent" or
// "failed" adds no sentence of its own, so the result can be empty.
QString statusLineOf(const InterruptedSend& send) {
    QStringList parts;
    if (send.was_sending)
        parts << QStringLiteral("The send was interrupted when the program ended.");
    // The partly sent case must be tested before the plain "failed" one, which would otherwise
    // catch it too. Its total adds up three separate figures: 40 sent, 55 remaining and 5 in doubt
    // read as "40 of 100".
    if (send.status == QLatin1String("sent"))
        parts << QStringLiteral("Every message had gone out: the campaign is now \"sent\".");
    else if (send.status == QLatin1String("failed") && send.sent > 0)
        // As the Campaigns list names it.
        parts << QStringLiteral("The campaign is now \"Partly sent\" (%1 of %2): \"Retry Send\" on the Campaigns "
                                "page sends only to those who have not received it.")
                     .arg(send.sent)
                     .arg(send.sent + send.remaining + qsizetype(send.in_doubt.size()));
    else if (send.status == QLatin1String("failed"))
        parts << QStringLiteral("Nothing was sent: the campaign is now \"Failed\". \"Retry Send\" on the Campaigns "
                                "page sends to those not sent yet.");
    // Stays last: the sentence ends in a colon and leads over to the address rows the constructor
    // places right below this label.
    if (!send.in_doubt.empty())
        parts << QStringLiteral("These addresses may or may not have received it. They are not sent again unless "
                                "you choose so:");
    return parts.join(QLatin1Char(' '));
}

} // namespace

// The list is moved into m_sends, so the body reads only the member; the parameter is empty or
// unspecified by then.
InterruptedSendsDialog::InterruptedSendsDialog(std::vector<InterruptedSend> sends, QWidget* parent)
    : HelpButtonMixin(parent), m_sends(std::move(sends)) {
    setWindowTitle(QStringLiteral("Interrupted Sends"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* header = plain_label(QStringLiteral("Interrupted Sends"), this);
    set_themed_style_sheet(header, QStringLiteral("font-size: 1.4em; font-weight: bold; color: #2c3e50;"));
    layout->addWidget(header);
    // Rows are in doubt after a crash in flight, or after a send whose answer was lost while the program ran on.
    const bool cut =
        std::any_of(m_sends.begin(), m_sends.end(), [](const InterruptedSend& s) { return s.was_sending; });
    // One campaign that was being sent is enough to choose the first wording, even if others in
    // the list only lost an answer.
    auto* intro = plain_label(cut ? QStringLiteral("These campaigns were being sent when the program last ended. "
                                                   "Nothing has been sent again on its own.")
                                  : QStringLiteral("No answer came for some messages of these campaigns after they "
                                                   "went out. Nothing has been sent again on its own."),
                              this);
    m_intro = intro;
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* content = new QWidget(this);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(8);
    for (const InterruptedSend& send : m_sends) {
        auto* frame = new QFrame(content);
        // The style sheet below selects by this name. QLabel is itself a QFrame, so a rule for
        // plain QFrame would also draw the border and background around the labels inside.
        frame->setObjectName(QStringLiteral("interruptedSend"));
        frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        set_themed_style_sheet(frame,
                               QStringLiteral("QFrame#interruptedSend { background-color: #fff; border: 1px solid "
                                              "#ddd; border-radius: 6px; }"));
        auto* box = new QVBoxLayout(frame);
        box->setContentsMargins(12, 12, 12, 12);
        box->setSpacing(6);
        auto* name = plain_label(send.campaign_name, frame);
        name->setWordWrap(true); // a long name in the larger type is wider than the dialog
        set_themed_style_sheet(name, QStringLiteral("font-weight: bold; font-size: 1.1em; color: #2c3e50;"));
        box->addWidget(name);
        // Wrapped within the window, long words too: the dialog never scrolls sideways.
        auto* summary = new WrappingLabel(frame);
        summary->setText(summaryOf(send));
        m_summaries << summary;
        box->addWidget(summary);
        auto* status = plain_label(statusLineOf(send), frame);
        status->setWordWrap(true);
        set_themed_style_sheet(status, QStringLiteral("color: #555;"));
        box->addWidget(status);
        for (const InDoubtDelivery& row : send.in_doubt) {
            // The address above its choices: a long address and three choices side by side outgrow the screen.
            auto* address = new WrappingLabel(frame); // an address of 100 characters is wider than the window
            address->setText(row.email);
            set_themed_style_sheet(address, QStringLiteral("color: #e67e22; font-weight: bold;"));
            box->addWidget(address);
            auto* line = new QHBoxLayout();
            line->setContentsMargins(16, 0, 0, 0);
            line->setSpacing(16);
            // One group per address. Radio buttons with the same parent exclude each other by
            // default, so without the groups a campaign with two addresses in doubt would allow
            // just one choice for both.
            auto* group = new QButtonGroup(frame);
            const std::pair<Choice, const char*> options[] = {
                {SEND_AGAIN, "Send Again"}, {COUNT_AS_SENT, "Count as Sent"}, {DECIDE_LATER, "Decide Later"}};
            for (const auto& [choice, text] : options) {
                auto* button = new QRadioButton(QString::fromUtf8(text), frame);
                // The Choice value becomes the button's id, which lets decisions() compare
                // checkedId() with the enum. The values are not negative, as Qt keeps -1 for "no
                // button".
                group->addButton(button, choice);
                line->addWidget(button);
            }
            // Doing nothing is the preset, so an address the user never looked at yields no
            // decision.
            group->button(DECIDE_LATER)->setChecked(true);
            line->addStretch();
            // Appended in display order, which decisions() keeps. The group belongs to the frame;
            // the list only points to it.
            m_groups.append({row.delivery_id, group});
            box->addLayout(line);
        }
        rows->addWidget(frame);
    }
    rows->addStretch();
    // The stretch gives the spare height to the scrolling part, while the intro above and the
    // buttons below stay in view however many campaigns there are.
    layout->addWidget(scroll_body(content, this), 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    m_apply = new QPushButton(QStringLiteral("Apply Decisions"), this);
    // With no address in doubt there is nothing to decide, and the dialog is then a plain notice
    // with a Close button.
    m_apply->setVisible(!m_groups.isEmpty());
    m_apply->setDefault(true);
    connect(m_apply, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_apply);
    layout->addLayout(buttons);
    size_to_screen(this);
}

// Translates the checked ids into the InDoubtChoice values the caller works with. Rows left at
// "Decide Later" match neither branch and drop out: with three rows set to again, later and sent,
// two entries come back.
QList<QPair<qint64, InDoubtChoice>> InterruptedSendsDialog::decisions() const {
    QList<QPair<qint64, InDoubtChoice>> out;
    for (const auto& [id, group] : m_groups) {
        if (group->checkedId() == SEND_AGAIN)
            out.append({id, InDoubtChoice::SEND_AGAIN});
        else if (group->checkedId() == COUNT_AS_SENT)
            out.append({id, InDoubtChoice::COUNT_AS_SENT});
    }
    return out;
}

// Searches the rows in turn and gives null for an id that is not among those in doubt.
QButtonGroup* InterruptedSendsDialog::choice_group(qint64 delivery_id) const {
    for (const auto& [id, group] : m_groups)
        if (id == delivery_id)
            return group;
    return nullptr;
}

} // namespace vonnel
