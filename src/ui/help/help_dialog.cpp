#include "ui/help/help_dialog.h"

#include "ui/components/button_style.h"
#include "ui/components/message_box.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_sizing.h"
#include "ui/widgets/safe_text_browser.h"
#include "utils/file_writing.h"
#include "utils/logging.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

// The guide lives in a static library: its resources must be registered by hand.
static void initGuideResources() {
    Q_INIT_RESOURCE(user_guide);
}

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.help.help_dialog");
    return l;
}

struct GuideEntry {
    const char* anchor;
    const char* title;
    bool section;
};

// Sections (level 1) and their subsections (level 2), in reading order.
const GuideEntry GUIDE[] = {
    {"getting-started", "Getting Started", true},
    {"overview", "Overview", false},
    {"first-steps", "First Steps", false},
    {"interface", "Understanding the Interface", false},
    {"subscribers", "Managing Subscribers", true},
    {"add-subscribers", "Adding Subscribers", false},
    {"import-export", "Import & Export", false},
    {"segments", "Creating Segments", false},
    {"campaigns", "Email Campaigns", true},
    {"create-campaign", "Creating a Campaign", false},
    {"templates", "Using Templates", false},
    {"personalization", "Personalization", false},
    {"scheduling", "Scheduling", false},
    {"sending", "Sending Campaigns", false},
    {"analytics", "Analytics Dashboard", true},
    {"dashboard-overview", "Dashboard Overview", false},
    {"sync-events", "Syncing Events from SendGrid", false},
    {"simulate-events", "Simulating Events", false},
    {"metrics", "Understanding Metrics", false},
    {"reports", "Generating Reports", false},
    {"settings", "Settings & Configuration", true},
    {"email-provider", "Email Provider Setup", false},
    {"sendgrid-setup", "SendGrid Configuration", false},
    {"smtp-setup", "SMTP Configuration", false},
    {"preferences", "Application Preferences", false},
    {"troubleshooting", "Troubleshooting", true},
    {"common-issues", "Common Issues", false},
    {"error-messages", "Error Messages", false},
    {"faq", "FAQ", false},
    {"keyboard-shortcuts", "Keyboard Shortcuts", true},
};

// Places inside a subsection that a dialog's F1 opens at; the contents tree marks the subsection that holds them.
struct InnerAnchor {
    const char* anchor;
    const char* within;
};
const InnerAnchor INNER[] = {
    {"unsubscribe-requests", "add-subscribers"},
};

// The tree's anchor for a place in the guide: the place itself, or the subsection holding it.
QString treeAnchorFor(const QString& anchor) {
    for (const InnerAnchor& inner : INNER)
        if (anchor == QLatin1String(inner.anchor))
            return QString::fromLatin1(inner.within);
    return anchor;
}

const QString& guideBody() {
    static const QString body = [] {
        initGuideResources();
        QFile file(QStringLiteral(":/help/user_guide_body.html"));
        if (!file.open(QIODevice::ReadOnly)) {
            logger()->error("User guide resource is missing");
            return QString();
        }
        return QString::fromUtf8(file.readAll());
    }();
    return body;
}

// The guide's colours: on paper and in the light themes dark text on white, in the dark theme light on dark.
struct GuideColours {
    const char* text;
    const char* heading;
    const char* subheading;
    const char* minor;
    const char* code;
    const char* note;
    const char* warning;
    const char* tip;
    const char* border;
};
constexpr GuideColours LIGHT_GUIDE{"#2c3e50", "#2c3e50", "#34495e", "#5f6b6d", "#ecf0f1",
                                   "#e8f4fd", "#fdf3e8", "#e8fdf0", "#bdc3c7"};
constexpr GuideColours DARK_GUIDE{"#dcdcdc", "#ecf0f1", "#d5dbdf", "#b0b8c0", "#3d3d3d",
                                  "#1f3a4d", "#4d3a1f", "#1f4d33", "#5d5d5d"};

QString guideStyleSheet(int fontSize, const GuideColours& c) {
    return QStringLiteral(
               "body { font-family: 'Segoe UI', Arial, sans-serif; font-size: %1pt; line-height: 1.6; color: %2;"
               " padding: 20px; max-width: 800px; }"
               "h1 { color: %3; border-bottom: 2px solid #3498db; padding-bottom: 10px; margin-top: 30px; }"
               "h2 { color: %4; margin-top: 25px; }"
               "h3 { color: %5; margin-top: 20px; }"
               "code { background-color: %6; padding: 2px 6px; border-radius: 3px;"
               " font-family: 'Consolas', monospace; }"
               ".note { background-color: %7; border-left: 4px solid #3498db; padding: 12px 16px;"
               " margin: 16px 0; }"
               ".warning { background-color: %8; border-left: 4px solid #e67e22; padding: 12px 16px;"
               " margin: 16px 0; }"
               ".tip { background-color: %9; border-left: 4px solid #27ae60; padding: 12px 16px;"
               " margin: 16px 0; }"
               "table { border-collapse: collapse; width: 100%; margin: 16px 0; }"
               "th, td { border: 1px solid %10; padding: 10px; text-align: left; }"
               "th { background-color: %6; }"
               "ul, ol { margin-left: 20px; }"
               "li { margin-bottom: 8px; }")
        .arg(QString::number(fontSize), QLatin1String(c.text), QLatin1String(c.heading), QLatin1String(c.subheading),
             QLatin1String(c.minor), QLatin1String(c.code), QLatin1String(c.note), QLatin1String(c.warning),
             QLatin1String(c.tip))
        .arg(QLatin1String(c.border));
}

// Titles wrap at the width of the contents tree instead of being cut. A tree view measures its rows without
// their width, so a wrapped title would keep the height of one line: the height is taken here from the room
// the item has beside its indentation.
class WrappingTitleDelegate : public QStyledItemDelegate {
public:
    explicit WrappingTitleDelegate(QTreeView* tree) : QStyledItemDelegate(tree), m_tree(tree) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        int depth = m_tree->rootIsDecorated() ? 1 : 0;
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
            ++depth;
        // The style wraps only within a valid rectangle: any height will do, the text decides.
        opt.rect = QRect(0, 0, qMax(1, m_tree->columnWidth(0) - depth * m_tree->indentation()), QWIDGETSIZE_MAX);
        opt.features |= QStyleOptionViewItem::WrapText;
        return m_tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), m_tree);
    }

private:
    QTreeView* m_tree;
};

constexpr Qt::WindowFlags WINDOW_FLAGS = Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint;

} // namespace

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    try {
        m_fontSize = get_theme_manager()->get_font_size();
    } catch (const std::exception& e) {
        logger()->warn("Font size unavailable, using the default: {}", e.what());
        m_fontSize = DEFAULT_FONT_SIZE;
    }
    setWindowTitle(QStringLiteral("Non-Profit Vonnel - User Guide"));
    setWindowFlags(WINDOW_FLAGS);
    setModal(false);
    buildUi();
    loadContents();
    size_to_screen(this, QSize(1000, 800));
    connect(get_theme_manager(), &ThemeManager::font_size_changed, this, &HelpDialog::_on_font_size_changed);
    connect(get_theme_manager(), &ThemeManager::theme_changed, this, [this] { m_browser->setHtml(screenHtml()); });
}

QString HelpDialog::screenHtml() const {
    return guide_html(m_fontSize, get_theme_manager()->get_theme() == ThemeMode::DARK);
}

void HelpDialog::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("guideHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#guideHeader { background-color: #2c3e50; padding: 8px; }"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 8, 16, 8);
    auto* title = new QLabel(QStringLiteral("User Guide"), header);
    set_themed_style_sheet(
        title, QStringLiteral("font-family: 'Segoe UI'; color: white; font-weight: bold; font-size: 1.1em;"));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    m_searchStatus = new QLabel(QStringLiteral("No match found"), header);
    m_searchStatus->setObjectName(QStringLiteral("searchStatus"));
    m_searchStatus->setTextFormat(Qt::PlainText);
    m_searchStatus->setStyleSheet(QStringLiteral("color: #f5b7b1; font-weight: bold;"));
    m_searchStatus->hide();
    headerLayout->addWidget(m_searchStatus);
    m_search = new QLineEdit(header);
    m_search->setPlaceholderText(QStringLiteral("Search help..."));
    m_search->setAccessibleName(QStringLiteral("Search help"));
    m_search->setFixedWidth(250);
    m_search->setStyleSheet(QStringLiteral("padding: 6px; border-radius: 4px; border: none;"));
    headerLayout->addWidget(m_search);
    layout->addWidget(header);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_tree = new QTreeWidget(splitter);
    m_tree->setAccessibleName(QStringLiteral("Contents"));
    m_tree->setHeaderHidden(true);
    m_tree->setWordWrap(true);
    m_tree->setTextElideMode(Qt::ElideNone);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->header()->setStretchLastSection(true);
    m_tree->setItemDelegate(new WrappingTitleDelegate(m_tree));
    // A new width wraps the titles anew; measured once the resize is over, as the rows' heights may bring in
    // or take away the vertical scroll bar.
    connect(m_tree->header(), &QHeaderView::sectionResized, m_tree,
            [this] { QTimer::singleShot(0, m_tree, [this] { m_tree->doItemsLayout(); }); });
    m_browser = new SafeTextBrowser(splitter);
    m_browser->setAccessibleName(QStringLiteral("User Guide"));
    m_browser->setFont(QFont(QStringLiteral("Segoe UI"), m_fontSize));
    // The guide brings its own colours, light or dark as the theme is.
    set_themed_style_sheet(m_browser, QStringLiteral("QTextBrowser { background-color: #ffffff; color: #2c3e50; }"));
    splitter->addWidget(m_tree);
    splitter->addWidget(m_browser);
    splitter->setSizes({250, 750});
    layout->addWidget(splitter, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("guideFooter"));
    footer->setAttribute(Qt::WA_StyledBackground);
    set_themed_style_sheet(
        footer, QStringLiteral("#guideFooter { background-color: #ecf0f1; border-top: 1px solid #bdc3c7; }"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 12, 16, 12);
    m_detachButton = new QPushButton(QStringLiteral("Detach Window"), footer);
    m_detachButton->setToolTip(QStringLiteral("Open in a separate window"));
    set_themed_style_sheet(m_detachButton, action_button_style("#3498db", "#2980b9"));
    footerLayout->addWidget(m_detachButton);
    footerLayout->addStretch();
    m_pdfButton = new QPushButton(QStringLiteral("Download as PDF"), footer);
    m_pdfButton->setToolTip(QStringLiteral("Export the user guide as a PDF file"));
    set_themed_style_sheet(m_pdfButton, action_button_style("#27ae60", "#219a52"));
    footerLayout->addWidget(m_pdfButton);
    auto* close = new QPushButton(QStringLiteral("Close"), footer);
    // Slate, not grey: a grey button reads as one out of use.
    set_themed_style_sheet(close, action_button_style("#34495e", "#2c3e50"));
    // The guide is a modeless window that keeps no default button: Enter in the search box must not close it.
    close->setAutoDefault(false);
    m_pdfButton->setAutoDefault(false);
    m_detachButton->setAutoDefault(false);
    footerLayout->addWidget(close);
    layout->addWidget(footer);

    // Clicks and the keyboard alike; a click on the item already chosen scrolls back to it.
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { onTreeItemChosen(item); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { onTreeItemChosen(item); });
    connect(m_search, &QLineEdit::textChanged, this, &HelpDialog::_on_search);
    connect(m_detachButton, &QPushButton::clicked, this, &HelpDialog::_detach_window);
    connect(m_pdfButton, &QPushButton::clicked, this, &HelpDialog::_export_pdf);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
}

void HelpDialog::loadContents() {
    m_browser->setHtml(screenHtml());
    QTreeWidgetItem* section = nullptr;
    for (const GuideEntry& e : GUIDE) {
        const QString title = QString::fromUtf8(e.title);
        QTreeWidgetItem* item = e.section || !section ? new QTreeWidgetItem(m_tree, QStringList{title})
                                                      : new QTreeWidgetItem(section, QStringList{title});
        item->setData(0, Qt::UserRole, QString::fromLatin1(e.anchor));
        item->setToolTip(0, title);
        if (e.section)
            section = item;
    }
    m_tree->expandAll();
    fitContentsWidth();
    // The guide opens at its start; the first item stands for it, so that moving into the tree does not jump.
    selectTreeItem(QString::fromLatin1(GUIDE[0].anchor));
}

void HelpDialog::fitContentsWidth() {
    // Between 200 and 300 pixels wide, and wider only where the font is so large that the longest word of a
    // title would not fit on a line of its own: titles wrap between words, never inside one.
    const QFontMetrics metrics(m_tree->font());
    const int margins = 2 * (m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1) +
                        2 * m_tree->frameWidth() +
                        m_tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_tree);
    int needed = 0;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const int indent = ((*it)->parent() ? 2 : 1) * m_tree->indentation();
        for (const QString& word : (*it)->text(0).split(QLatin1Char(' ')))
            needed = qMax(needed, indent + metrics.horizontalAdvance(word) + margins);
    }
    m_tree->setMinimumWidth(qMax(200, needed));
    m_tree->setMaximumWidth(qMax(300, needed));
}

void HelpDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && m_tree)
        fitContentsWidth();
}

void HelpDialog::selectTreeItem(const QString& anchor) {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == anchor) {
            const QSignalBlocker quiet(m_tree);
            m_tree->setCurrentItem(*it);
            return;
        }
    }
}

void HelpDialog::present() {
    followModalDialog();
    show();
    raise();
    activateWindow();
}

void HelpDialog::followModalDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == this)
        modal = nullptr;
    if (!windowHandle())
        create();
    QWindow* owner = nullptr;
    if (modal)
        owner = modal->windowHandle();
    else if (parentWidget())
        owner = parentWidget()->window()->windowHandle();
    windowHandle()->setTransientParent(owner);
    if (modal && owner) {
        // Once that dialog is gone the guide goes back to the window below it: a dialog further down, or its
        // parent.
        connect(
            owner, &QWindow::visibleChanged, this,
            [this] { QTimer::singleShot(0, this, &HelpDialog::followModalDialog); }, Qt::SingleShotConnection);
    }
}

QTextBrowser* HelpDialog::content_browser() const {
    return m_browser;
}

void HelpDialog::scroll_to_section(const QString& anchor) {
    // The view would jump to the top for a name it does not know.
    const QString inTree = treeAnchorFor(anchor);
    if (!anchors().contains(inTree))
        return;
    if (m_shown)
        m_browser->scrollToAnchor(anchor);
    else
        m_pendingAnchor = anchor;
    selectTreeItem(inTree);
}

void HelpDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // On its first show the view brings its cursor into sight before it has its final height, which moves
    // the guide a few pixels off its start.
    m_browser->verticalScrollBar()->setValue(0);
    if (!m_pendingAnchor.isEmpty())
        m_browser->scrollToAnchor(std::exchange(m_pendingAnchor, QString()));
}

QStringList HelpDialog::anchors() {
    QStringList out;
    for (const GuideEntry& e : GUIDE)
        out << QString::fromLatin1(e.anchor);
    return out;
}

QStringList HelpDialog::inner_anchors() {
    QStringList out;
    for (const InnerAnchor& e : INNER)
        out << QString::fromLatin1(e.anchor);
    return out;
}

QString HelpDialog::guide_html(int font_size, bool dark) {
    return QStringLiteral("<html><head><style>") + guideStyleSheet(font_size, dark ? DARK_GUIDE : LIGHT_GUIDE) +
           QStringLiteral("</style></head><body>") + guideBody() +
           QStringLiteral("<hr/><p align=\"center\" style=\"color: %1; margin-top: 40px;\">"
                          "Non-Profit Vonnel - User Guide</p></body></html>")
               .arg(QLatin1String((dark ? DARK_GUIDE : LIGHT_GUIDE).minor));
}

QString HelpDialog::title_page_html() {
    return resolve_text_sizes(QStringLiteral(
        "<div align=\"center\" style=\"margin-top: 200px;\">"
        "<h1 align=\"center\" style=\"font-size: 2.4em; color: #2c3e50; border: none;\">Non-Profit Vonnel</h1>"
        "<h2 align=\"center\" style=\"font-size: 1.8em; color: #7f8c8d;\">User Guide</h2>"
        "<p align=\"center\" style=\"color: #95a5a6; margin-top: 50px; page-break-after: always;\">Version 1.0</p>"
        "</div>"));
}

void HelpDialog::onTreeItemChosen(QTreeWidgetItem* item) {
    if (item)
        scroll_to_section(item->data(0, Qt::UserRole).toString());
}

void HelpDialog::_on_search(const QString& text) {
    if (text.isEmpty()) {
        m_searchStatus->hide();
        m_browser->setHtml(screenHtml());
        return;
    }
    // Always from the start: typing on narrows the text and finds its first occurrence again.
    const QTextCursor found = m_browser->document()->find(text, 0);
    // Without a match the view stays where it was, and says why; the last match is no longer marked, as it is not
    // what was asked for.
    m_searchStatus->setVisible(found.isNull());
    if (found.isNull()) {
        QTextCursor unmarked = m_browser->textCursor();
        unmarked.clearSelection();
        m_browser->setTextCursor(unmarked);
        return;
    }
    m_browser->setTextCursor(found);
    m_browser->ensureCursorVisible();
}

void HelpDialog::_on_font_size_changed(int size) {
    m_fontSize = size;
    m_browser->setFont(QFont(QStringLiteral("Segoe UI"), size));
    m_browser->setHtml(screenHtml());
}

void HelpDialog::_detach_window() {
    setParent(nullptr, WINDOW_FLAGS);
    // A detached guide must not keep the process alive once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    show();
    m_detachButton->setText(QStringLiteral("Window Detached"));
    m_detachButton->setEnabled(false);
}

void HelpDialog::_export_pdf() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save User Guide as PDF"),
                                                      QStringLiteral("Non-Profit_Vonnel_User_Guide.pdf"),
                                                      QStringLiteral("PDF Files (*.pdf)"));
    if (path.isEmpty())
        return;
    _export_pdf_to(path);
}

void HelpDialog::_export_pdf_to(const QString& path) {
    QString error;
    if (write_pdf(path, &error)) {
        MessageBox::information(this, QStringLiteral("PDF Exported"),
                                QStringLiteral("User Guide has been saved to:\n") + path);
        return;
    }
    logger()->error("Failed to export PDF to {}: {}", path, error);
    MessageBox::critical(this, QStringLiteral("Export Failed"), QStringLiteral("Failed to export PDF:\n") + error);
}

bool HelpDialog::write_pdf(const QString& path, QString* error) const {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Made in memory and written whole, so a failed export leaves the old file and says why.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        writer.setResolution(1200);
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        writer.setTitle(QStringLiteral("Non-Profit Vonnel - User Guide"));
        QTextDocument document;
        document.setHtml(title_page_html() + guide_html(m_fontSize));
        document.setPageSize(writer.pageLayout().paintRectPoints().size());
        document.print(&writer);
    }
    if (pdf.data().isEmpty())
        return fail(QStringLiteral("Nothing was written"));
    if (const auto failed = write_whole_file(path, pdf.data()))
        return fail(*failed);
    return true;
}

} // namespace vonnel
