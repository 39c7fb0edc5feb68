/*
 * Builds the input rows for a subscriber and turns what was typed into normalised values. add_to()
 * puts the rows in a scrolling body above a note and the buttons, and the constructor makes the
 * widgets. validate() has to pass before the values are used, since email(), name() and the other
 * getters do no checks of their own. Qt parents own the widgets, so the form can be used only
 * while they live.
 */
#include "ui/dialogs/subscriber_form.h"

#include "models/subscriber.h"
#include "models/subscriber_name.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_sizing.h"
#include "ui/widgets/tag_selection_widget.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVBoxLayout>

namespace vonnel {

namespace {
// Starts hidden: validate() shows it with a message, and the next edit of its field hides it
// again.
QLabel* errorLabel(QWidget* owner) {
    auto* l = new QLabel(owner);
    l->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(l, QStringLiteral("color: red; font-size: 0.85em;"));
    l->hide();
    return l;
}
} // namespace

std::unique_ptr<SubscriberForm> SubscriberForm::add_to(Session& session, QWidget* owner, QVBoxLayout* layout,
                                                       QDialogButtonBox*& buttons) {
    // The fields scroll where the screen is too short for every tag; the buttons stay below them.
    auto* body = new QWidget(owner);
    // The layout sits on body, so widgets created with owner as parent move to body when their row
    // is added, and scroll with it.
    auto* formLayout = new QFormLayout(body);
    formLayout->setSpacing(scaled(8));
    formLayout->setContentsMargins(0, 0, 0, 0);
    auto form = std::make_unique<SubscriberForm>(session, owner, formLayout);
    layout->addWidget(scroll_body(body, owner), 1);

    auto* note = new QLabel(QStringLiteral("* Required fields"), owner);
    set_themed_style_sheet(note, QStringLiteral("color: gray; font-size: 0.85em;"));
    layout->addWidget(note);
    // The buttons are only created here; nothing in the form connects them, so the caller has to.
    buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, owner);
    layout->addWidget(buttons);
    return form;
}

SubscriberForm::SubscriberForm(Session& session, QWidget* owner, QFormLayout* form) {
    emailEdit = new QLineEdit(owner);
    emailEdit->setPlaceholderText(QStringLiteral("subscriber@example.org"));
    emailEdit->setMaxLength(255);
    emailError = errorLabel(owner);
    nameEdit = new QLineEdit(owner);
    nameEdit->setPlaceholderText(QStringLiteral("Jane Doe"));
    // No maxLength: it would cut a pasted name without a word. A longer name stays as typed and is refused below.
    nameError = errorLabel(owner);
    tagWidget = new TagSelectionWidget(session, owner);
    consentBox = new QCheckBox(QStringLiteral("Subscriber has given consent"), owner);
    consentBox->setChecked(true);
    optInEdit = new QDateTimeEdit(owner);
    optInEdit->setCalendarPopup(true);
    optInEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    // On the computer's clock, as the list shows the date, its zone named beside it: the stored value is UTC.
    optInEdit->setTimeSpec(Qt::LocalTime);
    optInEdit->setAccessibleName(QStringLiteral("Opt-in Date (%1)").arg(display_timezone()));
    set_opt_in(DateTime::now());
    auto* optInRow = new QWidget(owner);
    auto* optInLayout = new QHBoxLayout(optInRow);
    optInLayout->setContentsMargins(0, 0, 0, 0);
    optInLayout->addWidget(optInEdit);
    optInZone = plain_label(display_timezone(), optInRow);
    optInLayout->addWidget(optInZone);
    optInLayout->addStretch();

    form->addRow(QStringLiteral("Email*:"), emailEdit);
    form->addRow(QString(), emailError);
    form->addRow(QStringLiteral("Name*:"), nameEdit);
    form->addRow(QString(), nameError);
    form->addRow(QStringLiteral("Tags:"), tagWidget);
    form->addRow(QStringLiteral("Consent:"), consentBox);
    form->addRow(QStringLiteral("Opt-in Date:"), optInRow);
    // addRow() made the container the label's buddy, but input goes to the date editor inside it,
    // so the label is tied to that instead.
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(optInRow)))
        label->setBuddy(optInEdit);

    // validate() never hides a message, so these connections are what clears one once the text
    // changes.
    QObject::connect(emailEdit, &QLineEdit::textChanged, emailError, &QWidget::hide);
    QObject::connect(nameEdit, &QLineEdit::textChanged, nameError, &QWidget::hide);
}

// Both fields are tested before returning, so an empty form shows both messages at once. Within a
// field the first failure wins: duplicate is asked only about a non-empty, well-formed address,
// and an empty function skips that test.
bool SubscriberForm::validate(const std::function<bool(const QString&)>& duplicate, const QString& duplicateMessage) {
    // Anchored so that the whole text has to match, not just a part of it; static so that it is
    // built once.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(EMAIL_PATTERN));
    bool ok = true;
    const QString typed = emailEdit->text().trimmed();
    QString emailProblem;
    if (typed.isEmpty())
        emailProblem = QStringLiteral("Email is required");
    else if (!pattern.match(typed).hasMatch())
        emailProblem = QStringLiteral("Invalid email format");
    else if (duplicate && duplicate(typed.toLower()))
        emailProblem = duplicateMessage;
    if (!emailProblem.isEmpty()) {
        emailError->setText(emailProblem);
        emailError->show();
        ok = false;
    }
    // Trimmed first, so a name of spaces counts as empty and surrounding spaces do not add to the
    // length.
    const QString n = nameEdit->text().trimmed();
    QString nameProblem;
    if (n.isEmpty())
        nameProblem = QStringLiteral("Name is required");
    else if (!subscriber_name_fits(n))
        nameProblem = QStringLiteral("Name must be 255 characters or less");
    if (!nameProblem.isEmpty()) {
        nameError->setText(nameProblem);
        nameError->show();
        ok = false;
    }
    return ok;
}

QString SubscriberForm::email() const {
    return emailEdit->text().trimmed().toLower();
}

QString SubscriberForm::name() const {
    return nameEdit->text().trimmed();
}

bool SubscriberForm::consent_given() const {
    return consentBox->isChecked();
}

// The editor holds local time: on a clock two hours ahead of UTC, 14:30 on screen is returned as
// 12:30. The consent box plays no part here; consent_date() takes it into account.
DateTime SubscriberForm::opt_in() const {
    return DateTime::fromQDateTime(optInEdit->dateTime().toUTC());
}

void SubscriberForm::set_opt_in(const DateTime& dt) {
    optInEdit->setDateTime(dt.toQDateTime().toLocalTime());
}

QStringList SubscriberForm::selected_tags() const {
    return tagWidget->get_selected_tags();
}

QString SubscriberForm::tags_text() const {
    return selected_tags().join(QStringLiteral(", "));
}

bool SubscriberForm::report_outcome(QWidget* owner, std::optional<bool> saved, const QString& failure,
                                    const QString& success) {
    // An empty optional equals neither false nor true, so no answer passes both tests and returns
    // true without a message.
    if (saved == false) {
        MessageBox::critical(owner, QStringLiteral("Error"), failure);
        return false;
    }
    if (saved == true)
        MessageBox::information(owner, QStringLiteral("Success"), success);
    return true;
}

} // namespace vonnel
