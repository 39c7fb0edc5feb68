/*
 * Builds the widgets and short texts that the settings page's sections are put together from.
 * Builders that take a parent give it ownership through Qt, so callers can keep plain pointers.
 * Apart from the logger and the replaceable folder chooser, both created on first use, nothing
 * here holds state between calls.
 */
#include "ui/settings/settings_widgets.h"

#include "services/email_sender_protocol.h"
#include "ui/components/tab_order.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wrapping_label.h"
#include "ui/settings/port_spin_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vonnel::settings_widgets {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.settings.settings_view");
    return l;
}

QString sampleSender() {
    return QStringLiteral("newsletter@example.org");
}

QString hintStyle() {
    return QStringLiteral("font-size: 0.85em;");
}

// Returned by reference so that an assignment lasts for later calls. It starts out empty, and
// calling an empty std::function throws, so check it before use.
std::function<QString(QWidget*)>& folderChooser() {
    static std::function<QString(QWidget*)> chooser;
    return chooser;
}

// "API key should start with" becomes "API key should start with 'SG.'".
QString keyPrefixMessage(const char* lead) {
    return QString::fromLatin1(lead) + QStringLiteral(" '") + QLatin1String(KEY_PREFIX) + QLatin1Char('\'');
}

// Counts tabs, line breaks and other Unicode white space as well as the plain space; empty text
// has none.
bool hasBlank(const QString& text) {
    for (const QChar c : text)
        if (c.isSpace())
            return true;
    return false;
}

QWidget* scrollTab(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    keep_focus_in_view(scroll); // Tab goes to what it holds, which it scrolls into view
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the tab; otherwise the area would keep it at its own
    // size.
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

QVBoxLayout* tabLayout(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(scaled(16));
    const int m = scaled(8);
    layout->setContentsMargins(m, m, m, m);
    return layout;
}

QLabel* hint(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Shown literally, so that text with angle brackets is not taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("settingsHint", true);
    return label;
}

QPushButton* button(const QString& text, QWidget* parent, const char* name, bool compact) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Compact: as wide as its text needs at any font, rather than stretched over its row.
    if (compact)
        b->setSizePolicy(QSizePolicy::Fixed, b->sizePolicy().verticalPolicy());
    return b;
}

QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& placeholder) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(placeholder);
    return e;
}

QSpinBox* spinBox(QWidget* parent, const char* name, int min, int max, int value, const QString& suffix) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    // The range comes before the value because a new spin box stops at 99 and would cut a larger
    // value down to that.
    s->setRange(min, max);
    s->setValue(value);
    s->setSuffix(suffix);
    return s;
}

PortSpinBox* portBox(QWidget* parent, const char* name, int value) {
    auto* s = new PortSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setValue(value);
    return s;
}

QLabel* statusLabel(QWidget* parent, const char* name) {
    auto* l = new WrappingLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells the layout to ask for the height at the given width, so a message that wraps gets room
    // for all its lines. The policy is a copy and takes effect only once it is set on the label.
    policy.setHeightForWidth(true);
    l->setSizePolicy(policy);
    return l;
}

// Works on its own copy and swaps characters one for one, so the length stays the same. A line
// feed, 0x0A, becomes 0x240A, its control picture.
QString visibleControls(QString text) {
    for (QChar& c : text) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
        else if (has_header_breaking_characters(QString(c)))
            c = QChar(0xfffd);
    }
    return text;
}

QWidget* testRow(QPushButton* test, QLabel* status, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(test);
    layout->addWidget(status, 1);
    return row;
}

QWidget* secretRow(const QString& name, QLineEdit* field, QPushButton* show, QPushButton* remove, QWidget* parent) {
    // The form's label names the row, which holds the buttons too: the field says itself what it is for.
    field->setAccessibleName(name);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    // Null leaves the Show button out of the row; the Remove button is required.
    if (show)
        layout->addWidget(show);
    layout->addWidget(remove);
    return row;
}

// Acts only when the button is toggled, so the caller sets the masked mode and the first button
// text. The connection ends with the field, which the handler therefore never outlives.
void makeShowToggle(QPushButton* show, QLineEdit* field) {
    show->setCheckable(true);
    QObject::connect(show, &QPushButton::toggled, field, [show, field](bool on) {
        field->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        show->setText(on ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
}

// The index is the enumerator's own number, so renumbering CredentialType moves the entries, and
// an array indexed this way needs room for the highest value.
int slot(CredentialType type) {
    return static_cast<int>(type);
}

} // namespace vonnel::settings_widgets
