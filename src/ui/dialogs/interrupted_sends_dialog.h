#pragma once

#include "services/interrupted_send_recovery.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;

namespace vonnel {

// Shown at start when sends were cut off: per campaign how many were sent, how many remain and which addresses
// are in doubt, with the user's choice for each of those (send again, count as sent, or decide later). The
// dialog changes nothing itself; the caller carries out decisions() after "Apply".
class InterruptedSendsDialog : public HelpButtonMixin<InterruptedSendsDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "send_campaign";
    enum Choice { DECIDE_LATER = 0, SEND_AGAIN = 1, COUNT_AS_SENT = 2 };

    explicit InterruptedSendsDialog(std::vector<InterruptedSend> sends, QWidget* parent = nullptr);

    // One entry per row in doubt whose choice is not "decide later", in the order shown.
    QList<QPair<qint64, InDoubtChoice>> decisions() const;

    // For tests: the summary line of each campaign, and the choice buttons of a row in doubt.
    QList<QLabel*> summary_labels() const { return m_summaries; }
    QLabel* intro_label() const { return m_intro; }
    QButtonGroup* choice_group(qint64 delivery_id) const;
    QPushButton* apply_button() const { return m_apply; }

private:
    std::vector<InterruptedSend> m_sends;
    QLabel* m_intro = nullptr;
    QList<QLabel*> m_summaries;
    QList<QPair<qint64, QButtonGroup*>> m_groups;
    QPushButton* m_apply = nullptr;
};

} // namespace vonnel
