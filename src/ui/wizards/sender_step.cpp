/*
 * Asks for the organization, sender name, sender address and reply-to address, with a live preview
 * of how the sender will look. Every edit goes through onChanged(), which takes the list from
 * errors() and uses it both for the step's valid state and for the red text at the bottom; edits
 * to the three previewed fields also run updatePreview(). get_data() and set_data() carry the four
 * texts out and in under the same keys.
 */
#include "ui/wizards/sender_step.h"

#include "services/email_sender_protocol.h"
#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vonnel {

SenderStep::SenderStep(QWidget* parent) : BaseWizardStep(parent) {
    _setup_ui();
}

void SenderStep::_setup_ui() {
    BaseWizardStep::_setup_ui();
    QVBoxLayout* layout = main_layout();
    layout->addWidget(_create_title_label(QStringLiteral("Sender Information")));
    layout->addWidget(_create_description_label(
        QStringLiteral("Configure how your organization appears to email recipients. This information will be used "
                       "as the 'From' address in your emails.")));
    layout->addWidget(_create_separator());

    auto* group = new QGroupBox(QStringLiteral("Your Organization"), this);
    auto* form = new QFormLayout(group);
    m_org = new QLineEdit(group);
    m_org->setPlaceholderText(QStringLiteral("Your Nonprofit Name"));
    m_name = new QLineEdit(group);
    m_name->setPlaceholderText(QStringLiteral("Newsletter Team"));
    m_email = new QLineEdit(group);
    m_email->setPlaceholderText(QStringLiteral("newsletter@yournonprofit.org"));
    m_replyTo = new QLineEdit(group);
    m_replyTo->setPlaceholderText(QStringLiteral("Same as sender email if blank"));
    form->addRow(QStringLiteral("Organization Name:"), m_org);
    form->addRow(QStringLiteral("Sender Name:"), m_name);
    form->addRow(QStringLiteral("Sender Email:"), m_email);
    form->addRow(QStringLiteral("Reply-To Email:"), m_replyTo);
    layout->addWidget(group);
    layout->addSpacing(10);

    auto* previewGroup = new QGroupBox(QStringLiteral("Email Preview"), this);
    auto* previewLayout = new QVBoxLayout(previewGroup);
    m_preview = new QLabel(previewGroup);
    // The preview holds an address in angle brackets, which a rich-text label would take for a tag
    // and leave out.
    m_preview->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(m_preview, QStringLiteral("font-family: monospace; padding: 10px;"));
    previewLayout->addWidget(m_preview);
    layout->addWidget(previewGroup);
    layout->addSpacing(10);

    auto* tip = new QLabel(QStringLiteral("Tip: Use a recognizable sender name so recipients know who you are. Avoid "
                                          "generic names like 'noreply' which can reduce engagement."),
                           this);
    tip->setWordWrap(true);
    set_themed_style_sheet(tip, QStringLiteral("font-size: 0.85em; color: #666;"));
    layout->addWidget(tip);
    layout->addStretch();
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    set_themed_style_sheet(m_status, QStringLiteral("color: red;"));
    layout->addWidget(m_status);

    updatePreview();
    // The reply-to address is not part of the preview, so it is missing here and present in the
    // loop below.
    for (QLineEdit* field : {m_org, m_name, m_email})
        connect(field, &QLineEdit::textChanged, this, &SenderStep::updatePreview);
    for (QLineEdit* field : {m_org, m_name, m_email, m_replyTo})
        connect(field, &QLineEdit::textChanged, this, &SenderStep::onChanged);
}

// An empty field is replaced by an example text for display only; the field itself stays empty and
// errors() still judges it. All three texts go in through one arg() call, so a "%2" typed into the
// name stays as typed.
void SenderStep::updatePreview() {
    const QString name = m_name->text().isEmpty() ? QStringLiteral("Newsletter") : m_name->text();
    const QString email = m_email->text().isEmpty() ? QStringLiteral("newsletter@example.org") : m_email->text();
    const QString org = m_org->text().isEmpty() ? QStringLiteral("Your Organization") : m_org->text();
    m_preview->setText(QStringLiteral("From: %1 <%2>\nOrganization: %3").arg(name, email, org));
}

// Collects every problem at once, in the order of the fields, so that the user sees them together.
// The name gives one message at most, since header_value_error() is asked only when it is not
// blank. The organization name is not checked.
QStringList SenderStep::errors() const {
    QStringList out;
    if (m_name->text().trimmed().isEmpty())
        out << QStringLiteral("Sender name is required");
    else if (const auto refused = header_value_error(QStringLiteral("Sender name"), m_name->text()))
        out << *refused;
    if (!matches_email_regex(m_email->text().trimmed()))
        out << QStringLiteral("Valid sender email is required");
    const QString reply = m_replyTo->text().trimmed();
    // Reply-to is optional: empty or only spaces raises no error, and anything else must be a
    // valid address.
    if (!reply.isEmpty() && !matches_email_regex(reply))
        out << QStringLiteral("Reply-to email is invalid");
    return out;
}

bool SenderStep::validate() {
    return errors().isEmpty();
}

void SenderStep::onChanged() {
    // Asked once and used twice, so that the valid state and the text shown cannot disagree. An
    // empty list clears the text.
    const QStringList problems = errors();
    set_valid(problems.isEmpty());
    m_status->setText(problems.join(QStringLiteral("; ")));
}

// Only logs; the values leave the step through get_data().
bool SenderStep::save() {
    get_logger("vonnel_app.ui.wizards.sender_step")
        ->info("Sender configuration saved: {} <{}>", m_name->text(), m_email->text());
    return true;
}

OrderedJson SenderStep::get_data() const {
    OrderedJson data = OrderedJson::object();
    data.insert(QStringLiteral("org_name"), m_org->text());
    data.insert(QStringLiteral("sender_name"), m_name->text());
    data.insert(QStringLiteral("sender_email"), m_email->text());
    data.insert(QStringLiteral("reply_to"), m_replyTo->text());
    return data;
}

void SenderStep::set_data(const OrderedJson& data) {
    // The keys must stay the same as in get_data(), or a saved value would not find its field
    // again.
    const std::pair<const char*, QLineEdit*> fields[] = {
        {"org_name", m_org}, {"sender_name", m_name}, {"sender_email", m_email}, {"reply_to", m_replyTo}};
    for (const auto& [name, field] : fields)
        if (const QString text = record_text(data, QString::fromLatin1(name)); !text.isEmpty())
            field->setText(text);
}

} // namespace vonnel
