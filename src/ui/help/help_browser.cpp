/*
 * Shows help topics in a window and converts their Markdown to HTML. Clicks in the topic or result
 * list and the back and forward commands go to the help system, whose help_requested signal leads
 * to show_topic(), the one place where a found topic is rendered. Home calls show_topic()
 * directly. List items carry their topic id in Qt::UserRole, which ties the lists, the search
 * results and the current selection together. The converter is a chain of text replacements in
 * which the later steps depend on the earlier ones.
 */
#include "ui/help/help_browser.h"

#include "ui/components/text_size.h"
#include "ui/help/help_system.h"
#include "ui/widgets/safe_text_browser.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// Placed in the head of each converted topic. The text browser applies only Qt's subset of HTML
// and CSS, so try a new rule in this window, not in a web browser.
const QString STYLE = QStringLiteral(
    "body { font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; line-height: 1.6;"
    " padding: 10px; max-width: 100%; }"
    "h1 { color: #333; border-bottom: 1px solid #eee; padding-bottom: 10px; }"
    "h2 { color: #444; margin-top: 20px; }"
    "h3 { color: #555; }"
    "code { background-color: #f4f4f4; padding: 2px 6px; border-radius: 3px; font-size: 0.9em; }"
    "pre { background-color: #f4f4f4; padding: 15px; border-radius: 5px; overflow-x: auto; }"
    "pre code { background-color: transparent; padding: 0; }"
    "table { border-collapse: collapse; width: 100%; margin: 15px 0; }"
    "th, td { border: 1px solid #ddd; padding: 8px 12px; text-align: left; }"
    "th { background-color: #f5f5f5; font-weight: bold; }"
    "tr:nth-child(even) { background-color: #fafafa; }"
    "a { color: #0066cc; text-decoration: none; }"
    "a:hover { text-decoration: underline; }"
    "ul, ol { padding-left: 25px; }"
    "li { margin: 5px 0; }"
    "p { margin: 10px 0; }");

bool isTableRow(const QString& line) {
    return line.contains(QLatin1Char('|')) && line.trimmed().startsWith(QLatin1Char('|'));
}

// Takes what lies between the first and the last pipe. For "| a | b |" these are at 0 and 8, so
// mid(1, 7) is split into "a" and "b". Text after the last pipe is not a cell, so a row needs its
// closing pipe. With a single pipe the result is empty.
QStringList cells(const QString& line) {
    const qsizetype first = line.indexOf(QLatin1Char('|'));
    const qsizetype last = line.lastIndexOf(QLatin1Char('|'));
    if (last <= first)
        return {};
    QStringList parts = line.mid(first + 1, last - first - 1).split(QLatin1Char('|'));
    for (QString& p : parts)
        p = p.trimmed();
    return parts;
}

// Works line by line: the first row of a run of table rows opens the table and becomes its header,
// and the first other line closes it. "| a | b |", "| --- | --- |", "| 1 | 2 |" thus give one row
// of th cells and one of td cells.
QString convertTables(const QString& text) {
    QStringList out;
    bool inTable = false;
    bool header = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!isTableRow(line)) {
            if (inTable) {
                out << QStringLiteral("</table>");
                inTable = false;
            }
            out << line;
            continue;
        }
        // The separator under the header produces no output and leaves the table state as it is.
        if (line.contains(QLatin1String("---")))
            continue;
        if (!inTable) {
            out << QStringLiteral("<table>");
            inTable = true;
            header = true;
        }
        const QString tag = header ? QStringLiteral("th") : QStringLiteral("td");
        QString row = QStringLiteral("<tr>");
        // The two-argument arg() fills both places in a single pass, so a "%1" in the cell text
        // stays as typed.
        for (const QString& c : cells(line))
            row += QStringLiteral("<%1>%2</%1>").arg(tag, c);
        out << row + QStringLiteral("</tr>");
        header = false;
    }
    // A table that ends the text has no following line to close it.
    if (inTable)
        out << QStringLiteral("</table>");
    return out.join(QLatin1Char('\n'));
}

// Wraps each run of "- " lines in one ul. Leading spaces are accepted but not counted, so an
// indented item becomes a sibling, not a nested list. A blank line ends the run, and the next item
// opens a new list.
QString convertLists(const QString& text) {
    static const QRegularExpression item(QStringLiteral("^\\s*-\\s+(.+)$"));
    QStringList out;
    bool inList = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = item.match(line);
        if (m.hasMatch()) {
            if (!inList) {
                out << QStringLiteral("<ul>");
                inList = true;
            }
            out << QStringLiteral("<li>") + m.captured(1) + QStringLiteral("</li>");
            continue;
        }
        if (inList) {
            out << QStringLiteral("</ul>");
            inList = false;
        }
        out << line;
    }
    if (inList)
        out << QStringLiteral("</ul>");
    return out.join(QLatin1Char('\n'));
}

} // namespace

// The help system is neither owned nor checked for null: it must exist and outlive the use of this
// window. buildUi() has to run before the topic loop, which adds to m_topics, and before any
// signal can reach show_topic().
HelpBrowser::HelpBrowser(HelpSystem* help_system, QWidget* parent) : QDialog(parent), m_help(help_system) {
    setWindowTitle(QStringLiteral("Non-Profit Vonnel Help"));
    setMinimumSize(900, 600);
    resize(1000, 700);
    buildUi();
    connect(m_help, &HelpSystem::help_requested, this, &HelpBrowser::show_topic);

    auto* find = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus();
        m_search->selectAll();
    });
    // Refreshes the buttons itself, because show_topic() returns before its own refresh when a
    // topic has no content.
    auto* back = new QShortcut(QKeySequence(QStringLiteral("Alt+Left")), this);
    connect(back, &QShortcut::activated, this, [this] {
        m_help->go_back();
        updateButtons();
    });
    auto* forward = new QShortcut(QKeySequence(QStringLiteral("Alt+Right")), this);
    connect(forward, &QShortcut::activated, this, [this] {
        m_help->go_forward();
        updateButtons();
    });

    // An item constructed with the list as its parent is added to that list and owned by it.
    for (const auto& [id, title] : HelpSystem::get_available_topics()) {
        auto* item = new QListWidgetItem(title, m_topics);
        item->setData(Qt::UserRole, id);
    }
}

void HelpBrowser::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("helpToolbar"));
    toolbar->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border on the toolbar; a bare declaration would be inherited by
    // the buttons and the search field too.
    toolbar->setStyleSheet(QStringLiteral("#helpToolbar { border-bottom: 1px solid #ccc; padding: 5px; }"));
    auto* bar = new QHBoxLayout(toolbar);
    m_back = new QPushButton(QStringLiteral("← Back"), toolbar);
    m_forward = new QPushButton(QStringLiteral("Forward →"), toolbar);
    // There is no history to walk yet; updateButtons() enables them later.
    m_back->setEnabled(false);
    m_forward->setEnabled(false);
    auto* separator = new QFrame(toolbar);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    m_home = new QPushButton(QStringLiteral("🏠 Home"), toolbar);
    m_search = new QLineEdit(toolbar);
    m_search->setPlaceholderText(QStringLiteral("Search help..."));
    m_search->setFixedWidth(250);
    m_searchButton = new QPushButton(QStringLiteral("Search"), toolbar);
    // Push buttons in a QDialog are auto-default, so Enter in the search field would also click
    // one of them besides starting the search.
    for (QPushButton* b : {m_back, m_forward, m_home, m_searchButton})
        b->setAutoDefault(false);
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addWidget(separator);
    bar->addWidget(m_home);
    bar->addSpacing(20);
    bar->addWidget(m_search);
    bar->addWidget(m_searchButton);
    bar->addStretch();
    layout->addWidget(toolbar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    QFont bold = font();
    bold.setBold(true);
    auto* topicsLabel = new QLabel(QStringLiteral("Topics"), left);
    topicsLabel->setFont(bold);
    m_topics = new QListWidget(left);
    m_resultsLabel = new QLabel(QStringLiteral("Search Results"), left);
    m_resultsLabel->setFont(bold);
    m_results = new QListWidget(left);
    // Both stay hidden until runSearch() has a query to answer.
    m_resultsLabel->hide();
    m_results->hide();
    leftLayout->addWidget(topicsLabel);
    leftLayout->addWidget(m_topics, 1);
    leftLayout->addWidget(m_resultsLabel);
    leftLayout->addWidget(m_results, 1);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(10, 10, 10, 10);
    m_title = new QLabel(right);
    // The title is cut from the raw, unescaped Markdown; automatic format detection could take
    // markup in it for rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    set_sized_font(m_title, 1.25, true);
    m_content = new SafeTextBrowser(right);

    // The topics bring their own light colours; a dark theme's background would hide their text.
    m_content->setStyleSheet(QStringLiteral("QTextBrowser { background-color: #ffffff; color: #333333; }"));
    rightLayout->addWidget(m_title);
    rightLayout->addWidget(m_content, 1);
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setSizes({300, 700});
    layout->addWidget(splitter, 1);

    connect(m_back, &QPushButton::clicked, this, [this] {
        m_help->go_back();
        updateButtons();
    });
    connect(m_forward, &QPushButton::clicked, this, [this] {
        m_help->go_forward();
        updateButtons();
    });
    // Bypasses the help system, so going home does not add a history entry.
    connect(m_home, &QPushButton::clicked, this, [this] { show_topic(QStringLiteral("index")); });
    connect(m_search, &QLineEdit::returnPressed, this, &HelpBrowser::runSearch);
    connect(m_searchButton, &QPushButton::clicked, this, &HelpBrowser::runSearch);
    connect(m_topics, &QListWidget::itemClicked, this, &HelpBrowser::onItemActivated);
    connect(m_results, &QListWidget::itemClicked, this, &HelpBrowser::onItemActivated);
}

// Defined here because the header only forward-declares SafeTextBrowser, and converting to the
// base class pointer needs the full type.
QTextBrowser* HelpBrowser::content_view() const {
    return m_content;
}

// The "No results found" entry carries no topic id, so it leads nowhere.
void HelpBrowser::onItemActivated(QListWidgetItem* item) {
    if (!item)
        return;
    const QString topic = item->data(Qt::UserRole).toString();
    if (!topic.isEmpty())
        m_help->show_topic(topic);
}

void HelpBrowser::updateButtons() {
    m_back->setEnabled(m_help->can_go_back());
    m_forward->setEnabled(m_help->can_go_forward());
}

// Missing and empty content are treated alike: a notice appears, while the current topic, the list
// selection and the buttons stay as they were, and topic_selected is not emitted.
void HelpBrowser::show_topic(const QString& topic_id) {
    const std::optional<QString> content = m_help->get_topic_content(topic_id);
    if (!content || content->isEmpty()) {
        m_title->setText(QStringLiteral("Topic Not Found"));
        // The id may be any text a caller passed, so it is escaped before it goes into the HTML.
        m_content->setHtml(QStringLiteral("<p>The help topic <b>\"%1\"</b> was not found.</p>"
                                          "<p>Try using the search feature or selecting a topic from the list.</p>")
                               .arg(topic_id.toHtmlEscaped()));
        return;
    }
    m_currentTopic = topic_id;
    m_content->setHtml(_markdown_to_html(*content));
    m_title->setText(first_heading(*content));
    updateButtons();
    // Selecting a row in code does not emit itemClicked, so this does not request the topic again.
    // A topic that is not in the list leaves the previous selection in place.
    for (int i = 0; i < m_topics->count(); ++i)
        if (m_topics->item(i)->data(Qt::UserRole).toString() == topic_id)
            m_topics->setCurrentRow(i);
    emit topic_selected(topic_id);
}

void HelpBrowser::runSearch() {
    const QString query = m_search->text().trimmed();
    // An empty query only hides the results; the old items remain until the next search clears
    // them.
    if (query.isEmpty()) {
        m_resultsLabel->hide();
        m_results->hide();
        return;
    }
    const std::vector<SearchResult> results = m_help->search(query);
    m_resultsLabel->setText(QStringLiteral("Search Results (%1)").arg(results.size()));
    m_resultsLabel->show();
    m_results->show();
    m_results->clear();
    if (results.empty()) {
        auto* none = new QListWidgetItem(QStringLiteral("No results found"), m_results);
        // Disabled, so the notice can be neither selected nor clicked.
        none->setFlags(none->flags() & ~Qt::ItemIsEnabled);
        return;
    }
    for (const SearchResult& r : results) {
        // Two lines per result: the title, then at most 60 characters of the snippet. The dots are
        // added even to a shorter snippet.
        auto* item =
            new QListWidgetItem(r.title + QLatin1Char('\n') + r.snippet.left(60) + QStringLiteral("..."), m_results);
        item->setData(Qt::UserRole, r.topic_id);
    }
}

// Works on the raw Markdown. Only a single # followed by a space or tab counts: "## Setup" is
// passed over, and "# Setup" on any line gives "Setup".
QString HelpBrowser::first_heading(const QString& markdown) {
    static const QRegularExpression heading(QStringLiteral("^#[ \\t]+(.+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = heading.match(markdown);
    return m.hasMatch() ? m.captured(1).trimmed() : QStringLiteral("Help");
}

QString HelpBrowser::_markdown_to_html(const QString& markdown) {
    // Escaped first: markup written in a guide file shows as typed and never reaches the view as HTML.
    QString html = markdown.toHtmlEscaped();
    // Each pattern asks for exactly that many # signs and then a blank, so "## Tables" matches at
    // level 2 only and becomes an h2. In the replacement, %1 is the level and \1 the captured
    // text.
    for (int level = 6; level >= 1; --level) {
        const QRegularExpression heading(QStringLiteral("^#{%1}[ \\t]+(.+)$").arg(level),
                                         QRegularExpression::MultilineOption);
        html.replace(heading, QStringLiteral("<h%1>\\1</h%1>").arg(level));
    }
    // Bold has to go before italics: on "**a**" the single-star pattern would match "**a*" and
    // leave a stray star behind.
    static const QRegularExpression strong(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    static const QRegularExpression em(QStringLiteral("\\*(.+?)\\*"));
    html.replace(strong, QStringLiteral("<strong>\\1</strong>"));
    html.replace(em, QStringLiteral("<em>\\1</em>"));
    // Fences go before inline code, whose pattern would otherwise pair up backticks of the fence
    // itself. The lazy match spans lines and stops at the next closing fence; a word after the
    // opening one becomes the class.
    static const QRegularExpression fence(QStringLiteral("```(\\w*)\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    html.replace(fence, QStringLiteral("<pre><code class=\"\\1\">\\2</code></pre>"));
    static const QRegularExpression inlineCode(QStringLiteral("`([^`]+)`"));
    html.replace(inlineCode, QStringLiteral("<code>\\1</code>"));
    html = convertTables(html);
    html = convertLists(html);
    // Quotes were escaped at the start, so one typed in the target stays inside the href value.
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\(([^)]+)\\)"));
    html.replace(link, QStringLiteral("<a href=\"\\2\">\\1</a>"));
    // Blank lines separate the blocks. Since typed less-than signs are already escaped, a block
    // that starts with one begins with a tag made above and is left unwrapped; other blocks become
    // paragraphs. "# A", a blank line and "text" give an h1 and a p.
    static const QRegularExpression blocks(QStringLiteral("\\n{2,}"));
    QStringList parts = html.split(blocks);
    for (QString& part : parts)
        if (!part.startsWith(QLatin1Char('<')))
            part = QStringLiteral("<p>") + part + QStringLiteral("</p>");
    return QStringLiteral("<html><head><style>") + STYLE + QStringLiteral("</style></head><body>") +
           parts.join(QStringLiteral("\n\n")) + QStringLiteral("</body></html>");
}

} // namespace vonnel
