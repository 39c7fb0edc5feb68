/*
 * Shows a built-in template with its tokens filled in, beside its HTML source and its details, and
 * lets the user pick it. The constructor collects the tokens first, because the panel, the info
 * tab and the footer depend on them, then builds the widgets and calls render() for the first
 * fill. From then on each values_changed from the personalization panel runs render() again.
 * m_template keeps the unfilled texts throughout, and that is what template_selected hands out.
 */
#include "ui/dialogs/template_preview_dialog.h"

#include "models/enums.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/dialogs/personalization_panel.h"
#include "ui/widgets/safe_text_browser.h"
#include "ui/widgets/template_card.h"
#include "ui/widgets/token_vocabulary.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// A QLabel guesses by default whether its text is rich text. Fixed to plain text, a template name
// holding something like <b> is shown as written instead of being formatted.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Counts UTF-8 bytes, not characters, so "é" adds two. The English locale groups the digits the
// same way on every computer: 12345 bytes and 3 tokens give "HTML Size: 12,345 bytes | Tokens: 3".
QString TemplatePreviewDialog::size_text(const QString& html, int token_count) {
    QLocale english(QLocale::English);
    english.setNumberOptions(QLocale::DefaultNumberOptions);
    return QStringLiteral("HTML Size: %1 bytes | Tokens: %2")
        .arg(english.toString(qlonglong(html.toUtf8().size())))
        .arg(token_count);
}

TemplatePreviewDialog::TemplatePreviewDialog(const BuiltinTemplate& templ, QWidget* parent)
    : HelpButtonMixin(parent), m_template(templ) {
    // Body tokens first, then the subject's; each once.
    m_tokens = tokens::sorted(tokens::find_tokens(m_template.html_body + QStringLiteral("\n") +
                                                  m_template.subject_template));
    setWindowTitle(QStringLiteral("Template Preview: %1")
                       .arg(m_template.name.isEmpty() ? QStringLiteral("Untitled") : m_template.name));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    auto* content = new QHBoxLayout();
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(16);
    content->addWidget(buildPreviewPanel(), 3);
    // Without tokens there is nothing to fill in, so no panel is made and the preview takes the
    // whole width; render() tests m_panel for that case.
    if (!m_tokens.isEmpty()) {
        m_panel = new PersonalizationPanel(this);
        m_panel->setMaximumWidth(300);
        m_panel->set_tokens(m_tokens);
        content->addWidget(m_panel, 1);
        // Connected after set_tokens(), so filling the panel does not trigger a render; the call
        // further down does the first one.
        connect(m_panel, &PersonalizationPanel::values_changed, this, &TemplatePreviewDialog::render);
    }
    layout->addLayout(content, 1);
    layout->addWidget(buildFooter());
    // Needs the subject label and the browser, which buildPreviewPanel() creates, and reads the
    // panel's values, so it comes after all of them.
    render();
    m_browser->setFocus(); // the preview, not its tab's title, which Shift+Tab reaches
    _init_help_button();
    // A size the user gave it before is kept.
    _restore_geometry();
    size_to_screen(this, QSize(900, 700));
}

QWidget* TemplatePreviewDialog::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("previewHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    // The background rule reaches the child widgets as well, while the border rule names the
    // header's object name, so the line is drawn under the header alone and not under each label.
    set_themed_style_sheet(header, QStringLiteral("QWidget { background-color: #f8f9fa; } "
                                         "#previewHeader { border-bottom: 1px solid #dee2e6; }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    auto* badge = plainLabel(category_badge_text(m_template.category), header);
    // The background changes with the category, so the text colour is worked out from it rather
    // than fixed.
    set_themed_style_sheet(badge,
                           QStringLiteral("background-color: %1; color: %2; padding: 4px 12px; border-radius: 4px; "
                                          "font-size: 0.85em; font-weight: bold;")
                               .arg(category_color(m_template.category),
                                    text_colour_on(QColor::fromString(category_color(m_template.category))).name()));
    row->addWidget(badge);
    auto* name =
        plainLabel(m_template.name.isEmpty() ? QStringLiteral("Untitled Template") : m_template.name, header);
    set_themed_style_sheet(name, QStringLiteral("font-size: 1.4em; font-weight: bold; color: #2c3e50;"));
    row->addWidget(name);
    if (!m_template.description.isEmpty()) {
        const QString& d = m_template.description;
        // More than 80 characters are cut to 77 plus three dots, which makes 80 again; a text of
        // exactly 80 stays whole. The info tab shows the description uncut.
        auto* description = plainLabel(d.size() > 80 ? d.left(77) + QStringLiteral("...") : d, header);
        description->setWordWrap(true); // beside a long name in the larger type it has no room on one line
        set_themed_style_sheet(description, QStringLiteral("color: #6c757d; font-size: 0.9em;"));
        row->addWidget(description, 1);
    } else {
        // Takes the room the description would have used, so badge and name stay at the left.
        row->addStretch();
    }
    return header;
}

QWidget* TemplatePreviewDialog::buildPreviewPanel() {
    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* subjectRow = new QFormLayout();
    subjectRow->setContentsMargins(0, 0, 0, 8);
    // Empty until render() sets the filled subject.
    m_subjectLabel = plainLabel(QString(), panel);
    m_subjectLabel->setWordWrap(true);
    set_themed_style_sheet(m_subjectLabel,
                           QStringLiteral("font-size: 1.1em; font-weight: bold; color: #2c3e50; padding: 8px; "
                                          "background-color: white; border: 1px solid #dee2e6; "
                                          "border-radius: 4px;"));
    subjectRow->addRow(QStringLiteral("Subject:"), m_subjectLabel);
    column->addLayout(subjectRow);

    m_tabs = new QTabWidget(panel);
    // Every title whole: the panel keeps the width its titles need rather than hiding one behind scroll arrows.
    m_tabs->setUsesScrollButtons(false);
    m_browser = new SafeTextBrowser(m_tabs);
    m_browser->setMinimumHeight(400);
    m_browser->setAccessibleName(QStringLiteral("Preview"));
    // Tab goes on to the fields: inside, it would stop at each of the sample's links, unannounced.
    m_browser->setTabChangesFocus(true);
    m_tabs->addTab(m_browser, QStringLiteral("Preview"));
    m_source = new QPlainTextEdit(m_tabs);
    m_source->setReadOnly(true);
    // The source tab shows the template as stored, with its tokens unfilled. It is set once, and
    // render() leaves it alone.
    m_source->setPlainText(m_template.html_body);
    QFont mono(QStringLiteral("Consolas"), 10);
    // Where Consolas is not installed, the hint makes Qt look for another fixed-width font.
    mono.setStyleHint(QFont::Monospace);
    m_source->setFont(mono);
    set_themed_style_sheet(m_source, QStringLiteral("background-color: #1e1e1e; color: #d4d4d4; border: none;"));
    m_tabs->addTab(m_source, QStringLiteral("HTML Source"));
    m_tabs->addTab(buildInfoTab(), QStringLiteral("Template Info"));
    column->addWidget(m_tabs, 1);
    return panel;
}

QWidget* TemplatePreviewDialog::buildInfoTab() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(16);
    auto* infoGroup = new QGroupBox(QStringLiteral("Template Information"), page);
    auto* form = new QFormLayout(infoGroup);
    form->setSpacing(8);
    form->addRow(QStringLiteral("Name:"),
                 plainLabel(m_template.name.isEmpty() ? QStringLiteral("N/A") : m_template.name, infoGroup));
    const QString categoryValue = toString(m_template.category);
    // A category without a display name is shown by its raw value.
    form->addRow(QStringLiteral("Category:"),
                 plainLabel(template_category_display_name(categoryValue).value_or(categoryValue), infoGroup));
    auto* description = plainLabel(
        m_template.description.isEmpty() ? QStringLiteral("No description") : m_template.description, infoGroup);
    description->setWordWrap(true);
    form->addRow(QStringLiteral("Description:"), description);
    auto* subject = plainLabel(
        m_template.subject_template.isEmpty() ? QStringLiteral("N/A") : m_template.subject_template, infoGroup);
    subject->setWordWrap(true);
    form->addRow(QStringLiteral("Subject Template:"), subject);
    column->addWidget(infoGroup);
    // Left out when there are no tokens, as an empty box with a note about replacing them would
    // mislead.
    if (!m_tokens.isEmpty()) {
        auto* tokenGroup = new QGroupBox(QStringLiteral("Personalization Tokens"), page);
        auto* tokenColumn = new QVBoxLayout(tokenGroup);
        QStringList braced;
        for (const QString& t : m_tokens)
            braced.append(tokens::braced(t));
        auto* list = plainLabel(braced.join(QStringLiteral(", ")), tokenGroup);
        list->setWordWrap(true);
        set_themed_style_sheet(list, QStringLiteral("font-family: monospace; color: #6c757d;"));
        tokenColumn->addWidget(list);
        auto* note =
            plainLabel(QStringLiteral("These tokens will be replaced with subscriber data when the email is sent."),
                       tokenGroup);
        note->setWordWrap(true);
        set_themed_style_sheet(note, QStringLiteral("color: #6c757d; font-size: 0.85em; margin-top: 8px;"));
        tokenColumn->addWidget(note);
        column->addWidget(tokenGroup);
    }
    column->addStretch();
    return page;
}

QWidget* TemplatePreviewDialog::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("previewFooter"));
    footer->setAttribute(Qt::WA_StyledBackground);
    // Names the labels rather than every QWidget, as the header's rule does, so the grey
    // background is not forced on the buttons.
    set_themed_style_sheet(footer, QStringLiteral("QWidget#previewFooter, QLabel { background-color: #f8f9fa; } "
                                         "#previewFooter { border-top: 1px solid #dee2e6; }"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 12, 16, 12);
    // Measures the stored body, not the filled one, so the figure stays the same while values are
    // typed. The token count takes in the subject's tokens too.
    m_sizeLabel = plainLabel(size_text(m_template.html_body, int(m_tokens.size())), footer);
    set_themed_style_sheet(m_sizeLabel, QStringLiteral("color: #6c757d; font-size: 0.85em;"));
    row->addWidget(m_sizeLabel);
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), footer);
    close->setMinimumWidth(100);
    row->addWidget(close);
    // As wide as its bold text: a fixed least width cut it at the dialog's least size.
    m_useButton = new QPushButton(QStringLiteral("Use This Template"), footer);
    set_themed_style_sheet(m_useButton, 
        QStringLiteral("QPushButton { background-color: #3498db; color: white; font-weight: bold; padding: 8px 16px; "
                       "border: none; border-radius: 4px; } QPushButton:hover { background-color: #2980b9; }"));
    row->addWidget(m_useButton);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // The signal goes out before accept(), so directly connected receivers have the template
    // before the dialog closes. They get it with its tokens still in place; sample values typed in
    // the panel are not passed on. Close rejects the dialog without this signal.
    connect(m_useButton, &QPushButton::clicked, this, [this] {
        emit template_selected(m_template);
        accept();
    });
    return footer;
}

// Fills copies of the subject and the body and shows them. Each call starts again from m_template:
// filling an already filled text would find no tokens left, and a second change in the panel would
// have no effect.
void TemplatePreviewDialog::render() {
    const OrderedStringMap values = m_panel ? m_panel->get_values() : template_sample_data();
    QString subject = m_template.subject_template.isEmpty() ? QStringLiteral("(No subject)") : m_template.subject_template;
    QString body = m_template.html_body;
    // Content first, as typed; then the system tokens through the filling a send uses, with the sample values
    // the panel shows (every system token filled, the organisation as the settings hold it).
    OrderedStringMap system = tokens::preview_system_tokens(tokens::organization_name(),
                                                            tokens::organization_address(), QDate::currentDate())
                                  .values();
    // Splits the values in two. A content token is replaced in both texts at once, while a system
    // token's value only goes into the system map and reaches the texts in the fill calls after
    // the loop. As those run last, a system token typed inside a content value is filled as well.
    for (const auto& [token, value] : values) {
        if (SYSTEM_TOKENS.contains(token)) {
            system.insert(token, value);
            continue;
        }
        subject = tokens::replace(std::move(subject), token, value);
        body = tokens::replace(std::move(body), token, value);
    }
    // The subject is shown as plain text and the body as HTML, so each goes through the fill made
    // for its kind.
    subject = SystemTokens::fill_text(subject, system);
    body = SystemTokens::fill_html(body, system);
    m_subjectLabel->setText(subject);
    // Keeps the same filled HTML that the browser is given, so the two have to be set together.
    m_renderedHtml = body;
    m_browser->set_campaign_html(body);
}

} // namespace vonnel
