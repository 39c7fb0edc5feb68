/*
 * Lets the user type a tag list and choose between adding and removing, then passes the checked
 * result on. The constructor builds the widgets first and connects them after. From then on the
 * text field is the only store of the tags, parsed afresh each time they are needed, while
 * m_operation follows the Add radio button. Apply parses and checks the list; a bad list shows an
 * error and leaves the dialog open, a good one is emitted as a BulkTagRequest before the dialog
 * closes.
 */
#include "ui/dialogs/bulk_tag_dialog.h"

#include "models/subscriber.h"
#include "models/tag_text.h"
#include "ui/components/count_text.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// get_logger runs on the first call only; later calls return a copy of the kept Logger.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.bulk_tag_dialog");
    return l;
}

QString titleFor(TagOperation operation) {
    return QStringLiteral("Bulk ") +
           (operation == TagOperation::ADD ? QStringLiteral("Add Tags") : QStringLiteral("Remove Tags"));
}

QString helpFor(TagOperation operation) {
    return operation == TagOperation::ADD ? QStringLiteral("These tags will be added to all selected subscribers.")
                                          : QStringLiteral("These tags will be removed from all selected subscribers.");
}

// Letters of any script and anything with a numeric value count; hyphens and underscores are allowed between
// them but do not make a tag on their own. Walked by code point so letters outside the BMP count as one.
// The one tag rule's characters (a name too long is told as such after them), without the spaces a list typed
// here cannot hold.
bool isValidTag(const QString& tag) {
    // A blank tag is refused before the character rule is asked. The last test refuses a space
    // anywhere inside, so "early bird" fails whatever character_error says of it.
    return !tag.trimmed().isEmpty() && !TagText::character_error(tag) && !tag.contains(QLatin1Char(' '));
}

} // namespace

BulkTagDialog::BulkTagDialog(const QList<qint64>& subscriber_ids, TagOperation operation, QWidget* parent)
    : HelpButtonMixin(parent), m_ids(subscriber_ids), m_operation(operation) {
    // The widgets must exist before _connect_signals, which connects through their member
    // pointers. The initial radio choice is also made before the connection, so it does not call
    // _on_operation_changed.
    _setup_ui();
    _connect_signals();
    logger()->debug("BulkTagDialog initialized for {} subscribers, operation={}", m_ids.size(), toString(m_operation));
}

void BulkTagDialog::_setup_ui() {
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    const int count = int(m_ids.size());
    auto* countLabel = plain_label(
        QStringLiteral("Modifying tags for ") +
            (count == 1 ? QStringLiteral("1 subscriber") : count_text(count) + QStringLiteral(" subscribers")),
        this);
    countLabel->setObjectName(QStringLiteral("countLabel"));
    countLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(countLabel);

    m_addRadio = new QRadioButton(QStringLiteral("Add tags"), this);
    m_addRadio->setObjectName(QStringLiteral("addRadio"));
    m_removeRadio = new QRadioButton(QStringLiteral("Remove tags"), this);
    m_removeRadio->setObjectName(QStringLiteral("removeRadio"));
    (m_operation == TagOperation::ADD ? m_addRadio : m_removeRadio)->setChecked(true);
    auto* radios = new QHBoxLayout;
    radios->addWidget(m_addRadio);
    radios->addWidget(m_removeRadio);
    radios->addStretch();
    layout->addLayout(radios);

    auto* tagsLabel = new QLabel(QStringLiteral("Tags (comma-separated):"), this);
    layout->addWidget(tagsLabel);
    m_tagsInput = new QLineEdit(this);
    tagsLabel->setBuddy(m_tagsInput);
    m_tagsInput->setObjectName(QStringLiteral("tagsInput"));
    m_tagsInput->setPlaceholderText(QStringLiteral("newsletter, updates, vip"));
    layout->addWidget(m_tagsInput);

    // The message quotes the user's own tag, so it is shown as plain text.
    m_errorLabel = plain_label(QString(), this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    set_themed_style_sheet(m_errorLabel, QStringLiteral("color: red; font-size: 0.85em;"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    m_helpLabel = new QLabel(this);
    m_helpLabel->setObjectName(QStringLiteral("helpLabel"));
    set_themed_style_sheet(m_helpLabel, QStringLiteral("color: gray; font-size: 0.85em;"));
    m_helpLabel->setWordWrap(true);
    layout->addWidget(m_helpLabel);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    m_applyButton = buttons->button(QDialogButtonBox::Ok);
    m_applyButton->setText(QStringLiteral("Apply"));
    // OK is routed to _on_apply instead of accept(), so invalid tags can keep the dialog open.
    // Cancel closes it without a check.
    connect(buttons, &QDialogButtonBox::accepted, this, &BulkTagDialog::_on_apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // No toggled signal has reached the dialog yet, so the title and help text are set here. It
    // has to come after m_helpLabel is created.
    applyOperationTexts();
    size_to_screen(this);
}

void BulkTagDialog::_connect_signals() {
    connect(m_tagsInput, &QLineEdit::textChanged, this, &BulkTagDialog::_clear_error);
    // One connection is enough: the two radios share a parent and exclude each other, so choosing
    // Remove unchecks Add and arrives here as toggled(false).
    connect(m_addRadio, &QRadioButton::toggled, this, &BulkTagDialog::_on_operation_changed);
}

void BulkTagDialog::_clear_error() {
    m_errorLabel->clear();
    m_errorLabel->hide();
}

void BulkTagDialog::_show_error(const QString& message) {
    m_errorLabel->setText(message);
    m_errorLabel->show();
}

void BulkTagDialog::_on_operation_changed(bool checked) {
    m_operation = checked ? TagOperation::ADD : TagOperation::REMOVE;
    applyOperationTexts();
}

void BulkTagDialog::applyOperationTexts() {
    setWindowTitle(titleFor(m_operation));
    m_helpLabel->setText(helpFor(m_operation));
}

QStringList BulkTagDialog::parse_tags(const QString& text) {
    QStringList tags;
    // Every piece, tags or not: the first that cannot be one is named.
    QStringList keys;
    for (const QString& entry : TagText::pieces(text)) {
        const QString tag = entry.toLower();
        // Duplicates are found by TagText::key, while the lower-case spelling is what is returned.
        // The first occurrence keeps its place: "VIP, news, vip" gives "vip", "news".
        if (!keys.contains(TagText::key(tag))) {
            keys << TagText::key(tag);
            tags << tag;
        }
    }
    return tags;
}

QString BulkTagDialog::tag_error(const QStringList& tags) {
    if (tags.isEmpty())
        return QStringLiteral("Please enter at least one tag");
    // Tags are checked in typed order and the first failure ends the search. Characters are
    // checked before length, so a tag that breaks both rules is reported as invalid, not as too
    // long.
    for (const QString& tag : tags) {
        if (!isValidTag(tag))
            return QStringLiteral("Invalid tag: '%1'. Use only letters, numbers, hyphens, underscores.")
                .arg(TagText::visible(tag));
        // Length is counted in code points, not UTF-16 units: a letter outside the BMP takes two
        // QChars but counts once. 50 pass, 51 fail.
        if (tag.toUcs4().size() > MAX_TAG_LENGTH)
            return QStringLiteral("Tag too long: '%1'. Maximum 50 characters.").arg(TagText::visible(tag));
    }
    return {};
}

QStringList BulkTagDialog::tags() const {
    return parse_tags(m_tagsInput->text());
}

bool BulkTagDialog::validate() {
    const QString error = tag_error(tags());
    if (error.isEmpty())
        return true;
    // Only the failing path touches the label. An old message goes away through _clear_error as
    // soon as the text is edited.
    _show_error(error);
    return false;
}

void BulkTagDialog::_on_apply() {
    if (!validate())
        return;
    BulkTagRequest request{m_operation, tags(), m_ids, int(m_ids.size())};
    logger()->info("Bulk tag operation confirmed: {} {} tags on {} subscribers", toString(request.operation),
                   request.tags.size(), request.subscriber_ids.size());
    // Emitted before accept(), so a directly connected receiver runs while the dialog is still
    // open. The dialog then closes whatever the receiver did.
    emit tag_operation_confirmed(request);
    accept();
}

} // namespace vonnel
