/*
 * Shows release notes as HTML in a modal dialog and remembers, per version, that the user wants no
 * more of them. The constructor builds the widgets and then loads the notes, which pass through a
 * line-by-line Markdown converter or give way to a built-in text. Closing with the box ticked
 * stores APP_VERSION under SETTINGS_KEY, and should_show() compares that stored value with the
 * running version.
 */
#include "ui/help/whats_new_dialog.h"

#include "services/settings_manager.h"
#include "ui/widgets/safe_text_browser.h"
#include "ui/help/help_paths.h"
#include "utils/logging.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.help.whats_new_dialog");
    return l;
}

// Every "**" pair becomes bold; a last unpaired one opens bold without closing it.
QString boldAllPairs(QString text) {
    // The search resumes behind the inserted tag. In "a **b** c" the first marker at 2 becomes
    // <b>, the search goes on from 5 and the marker found at 6 becomes </b>.
    bool open = false;
    int at = 0;
    while ((at = int(text.indexOf(QLatin1String("**"), at))) >= 0) {
        const QString tag = open ? QStringLiteral("</b>") : QStringLiteral("<b>");
        text.replace(at, 2, tag);
        at += int(tag.size());
        open = !open;
    }
    return text;
}

// Only the first "**" pair becomes bold.
QString boldFirstPair(QString text) {
    const qsizetype first = text.indexOf(QLatin1String("**"));
    if (first < 0)
        return text;
    text.replace(first, 2, QStringLiteral("<b>"));
    // Three is the length of the <b> just inserted. "**A** and **B**" becomes "<b>A</b> and
    // **B**": later markers stay as typed.
    const qsizetype second = text.indexOf(QLatin1String("**"), first + 3);
    if (second >= 0)
        text.replace(second, 2, QStringLiteral("</b>"));
    return text;
}

} // namespace

WhatsNewDialog::WhatsNewDialog(QWidget* parent, const QString& notes_file) : QDialog(parent) {
    setWindowTitle(QStringLiteral("What's New in Non-Profit Vonnel %1").arg(QLatin1String(APP_VERSION)));
    setMinimumSize(550, 450);
    resize(600, 500);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    m_browser = new SafeTextBrowser(this);
    m_browser->setAccessibleName(QStringLiteral("Release notes"));
    layout->addWidget(m_browser, 1);
    m_dontShow = new QCheckBox(QStringLiteral("Don't show again for this version"), this);
    layout->addWidget(m_dontShow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &WhatsNewDialog::onClose);
    layout->addWidget(buttons);

    // Comes last because loadNotes writes into m_browser.
    loadNotes(notes_file.isEmpty() ? default_notes_file() : notes_file);
}

// Defined here since the header merely forward-declares SafeTextBrowser, and the conversion to its
// base class needs the full type.
QTextBrowser* WhatsNewDialog::browser() const {
    return m_browser;
}

QString WhatsNewDialog::default_notes_file() {
    return help_file_path(QStringLiteral("whats-new.md"));
}

QString WhatsNewDialog::fallback_html() {
    return QStringLiteral("<h1>What's New in %1</h1><p>No release notes available for this version.</p>")
        .arg(QLatin1String(APP_VERSION));
}

// A missing, unreadable or empty file ends in the fallback text, so the browser is never left
// blank; just the failed read is logged.
void WhatsNewDialog::loadNotes(const QString& path) {
    QString text;
    QFile file(path);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(file.readAll());
        else
            logger()->warn("Failed to read whats-new.md: {}", file.errorString());
    }
    m_browser->setHtml(text.isEmpty() ? fallback_html() : _markdown_to_html(text));
}

// Each line is converted by itself; the one state carried between lines is whether a <ul> is open.
// Anything that is not a known heading, a list item or blank becomes its own paragraph, including
// "### x" with its hashes.
QString WhatsNewDialog::_markdown_to_html(const QString& markdown) {
    QStringList out;
    bool inList = false;
    auto closeList = [&] {
        if (inList) {
            out << QStringLiteral("</ul>");
            inList = false;
        }
    };
    for (const QString& raw : markdown.split(QLatin1Char('\n'))) {
        // Trimming removes the \r of Windows line ends and any indentation, so an indented item
        // joins the same flat list. Escaping must come before the tags are added, or they would
        // show as text; it leaves #, - and * alone, so the tests below still match.
        const QString line = raw.trimmed().toHtmlEscaped();
        if (line.startsWith(QLatin1String("# "))) {
            closeList();
            out << QStringLiteral("<h1>") + line.mid(2) + QStringLiteral("</h1>");
        } else if (line.startsWith(QLatin1String("## "))) {
            closeList();
            out << QStringLiteral("<h2>") + line.mid(3) + QStringLiteral("</h2>");
        } else if (line.startsWith(QLatin1String("- "))) {
            // Consecutive items share one list. A blank line between two items closes it, and the
            // next item opens a new one.
            if (!inList) {
                out << QStringLiteral("<ul>");
                inList = true;
            }
            out << QStringLiteral("<li>") + boldFirstPair(line.mid(2)) + QStringLiteral("</li>");
        } else if (line.isEmpty()) {
            // The blocks keep their own margins: a line break between them would add a whole empty line.
            closeList();
        } else {
            closeList();
            out << QStringLiteral("<p>") + boldAllPairs(line) + QStringLiteral("</p>");
        }
    }
    // Notes that end with a list item have no later line to close the list.
    closeList();
    return out.join(QLatin1Char('\n'));
}

// Tests for equality, not order: any stored version other than the running one shows the notes. If
// reading the setting throws, they are shown as well.
bool WhatsNewDialog::should_show() {
    try {
        const QString seen = get_settings_manager()->get_value(QLatin1String(SETTINGS_KEY)).toString();
        return seen != QLatin1String(APP_VERSION);
    } catch (const std::exception&) {
        return true;
    }
}

void WhatsNewDialog::onClose() {
    if (m_dontShow->isChecked())
        mark_seen();
    reject();
}

// A failure to store is logged and goes no further, so onClose() still reaches reject() and the
// dialog closes.
void WhatsNewDialog::mark_seen() {
    try {
        get_settings_manager()->set_value(QLatin1String(SETTINGS_KEY), QString::fromLatin1(APP_VERSION));
    } catch (const std::exception& e) {
        logger()->warn("Failed to store seen version: {}", e.what());
    }
}

} // namespace vonnel
