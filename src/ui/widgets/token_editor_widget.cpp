/*
 * Turns the {{token}} names of a template into an editable form and fills templates from what is
 * typed there. Choosing a template copies it, splits its token names into content and system ones
 * and rebuilds the groups. Each content input is listed with its token, and reading, setting,
 * checking and rendering all go through that list. Edits leave as values_changed; rendering puts
 * the field texts in first and then, on request, sample system values based on a cached
 * organisation and date. The listed pointers belong to Qt parents, so the list must be emptied
 * whenever the form's widgets are discarded.
 */
#include "ui/widgets/token_editor_widget.h"

#include "templates/link_targets.h"
#include "ui/components/tab_order.h"

#include "ui/components/theme_colours.h"

#include "ui/widgets/image_embed_button.h"
#include "ui/widgets/image_manage_button.h"
#include "ui/widgets/token_vocabulary.h"
#include "utils/logging.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.widgets.token_editor");
}

// The %1 lies inside the braces of the first rule, so what is put there must be whole
// declarations, each ending in a semicolon; an empty string leaves the plain frame.
const char* GROUP_STYLE = "QGroupBox { font-weight: bold; border: 1px solid #ddd; border-radius: 6px; "
                          "margin-top: 12px; padding-top: 8px; %1}"
                          "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 8px; }";

QLabel* placeholderLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    set_themed_style_sheet(label, QStringLiteral("color: #999; font-style: italic; padding: 20px;"));
    return label;
}

} // namespace

TokenEditorWidget::TokenEditorWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* header = new QLabel(QStringLiteral("Template Content"), this);
    set_themed_style_sheet(header, QStringLiteral("font-weight: bold; font-size: 1.1em;"));
    layout->addWidget(header);
    auto* description = new QLabel(QStringLiteral("Fill in the content fields below. System tokens (like subscriber "
                                                  "name) are filled automatically when emails are sent."),
                                   this);
    set_themed_style_sheet(description, QStringLiteral("color: #666; font-size: 0.85em; margin-bottom: 8px;"));
    description->setWordWrap(true);
    layout->addWidget(description);

    // m_formColumn is the layout of this widget, so m_formColumn->parentWidget() gives it back
    // later. set_template and both group builders use that as the parent of what they create.
    auto* column = new QWidget(this);
    m_formColumn = new QVBoxLayout(column);
    m_formColumn->setContentsMargins(0, 0, 8, 0);
    m_formColumn->setSpacing(16);
    // The fields scroll with the page that holds them: a scroll area of their own would show one at a time.
    layout->addWidget(column, 1);
    // Needed because set_template(nullptr) returns before its own refresh: without this read,
    // render_text could fill system tokens with an empty organisation and an invalid date while no
    // template is set.
    refresh_preview_values();
    set_template(nullptr);
}

// Empties the column before a rebuild. The list goes first, so that field() cannot return an input
// that is about to be deleted.
void TokenEditorWidget::clearForm() {
    m_inputs.clear();
    while (QLayoutItem* item = m_formColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater acts once control is back in the event loop, so the old widget is hidden
            // now to keep it from showing beside the new ones. The delay also allows a rebuild to
            // start from a signal of one of these widgets.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. Deleting a widget's item leaves the widget
        // alone, and for the trailing stretch the item is all there is to free.
        delete item;
    }
}

void TokenEditorWidget::set_template(const BuiltinTemplate* templ) {
    // Kept as a copy, so later renders without an argument do not depend on the caller's object
    // staying alive.
    if (templ)
        m_template = *templ;
    else
        m_template.reset();
    clearForm();
    m_contentTokens.clear();
    m_systemTokens.clear();
    QWidget* column = m_formColumn->parentWidget();
    // A template with empty name, body and subject gets the same prompt as no template, although
    // m_template still holds it. Returning here leaves both token lists and m_inputs empty.
    if (!templ || (templ->name.isEmpty() && templ->html_body.isEmpty() && templ->subject_template.isEmpty())) {
        auto* label = placeholderLabel(QStringLiteral("Select a template to see available content fields."), column);
        label->setAlignment(Qt::AlignCenter);
        m_formColumn->addWidget(label);
        m_formColumn->addStretch();
        return;
    }
    // Body and subject are searched as one text, so a token used in both gets one field. With
    // {{first_name}} and {{button_url}} in the body and {{subject_line}} in the subject,
    // button_url and subject_line become content tokens and first_name a system token.
    for (const QString& name : tokens::find_tokens(templ->html_body + templ->subject_template))
        (SYSTEM_TOKENS.contains(name) ? m_systemTokens : m_contentTokens).append(name);
    // Sorted before the groups are built, because this order becomes the order of the rows, of
    // m_inputs and so of the replacements in render.
    m_contentTokens = tokens::sorted(m_contentTokens);
    m_systemTokens = tokens::sorted(m_systemTokens);
    refresh_preview_values();
    if (!m_contentTokens.isEmpty())
        m_formColumn->addWidget(buildContentGroup());
    if (!m_systemTokens.isEmpty())
        m_formColumn->addWidget(buildSystemGroup());
    if (m_contentTokens.isEmpty() && m_systemTokens.isEmpty())
        m_formColumn->addWidget(placeholderLabel(QStringLiteral("This template has no personalization tokens."), column));
    m_formColumn->addStretch();
    // Qt puts newly created widgets at the end of the focus chain, so the place of the fields has
    // to be set again after each rebuild.
    place_in_tab_order(this);
    logger()->debug("Token editor set template: {}, content_tokens={}, system_tokens={}", templ->name.toStdString(),
                    m_contentTokens.size(), m_systemTokens.size());
}

// Makes one labelled row per content token and records its input in m_inputs. The starting text is
// set before the change signal is connected, so building the form does not emit values_changed for
// it.
QWidget* TokenEditorWidget::buildContentGroup() {
    auto* group = new QGroupBox(QStringLiteral("Content Fields"), m_formColumn->parentWidget());
    set_themed_style_sheet(group, QString::fromLatin1(GROUP_STYLE).arg(QString()));
    auto* form = new QFormLayout(group);
    form->setSpacing(12);
    form->setContentsMargins(12, 20, 12, 12);
    static const QRegularExpression digits(QStringLiteral("\\d*"));
    for (const QString& token : m_contentTokens) {
        const QString label = tokens::field_label(token);
        // For button_text the label is "Button Text", which gives the placeholder "Enter button
        // text..." and the row label "Button Text:".
        const QString placeholder = QStringLiteral("Enter %1...").arg(label.toLower());
        const QString initial = DEFAULT_SAMPLE_VALUES.value(token).value_or(QString());
        QWidget* input = nullptr;
        if (MULTILINE_TOKENS.contains(token)) {
            auto* box = new QPlainTextEdit(group);
            box->setTabChangesFocus(true); // Tab moves on to the next field, as in every other field
            box->setMinimumHeight(80);
            box->setMaximumHeight(150);
            box->setPlaceholderText(placeholder);
            box->setAccessibleName(label); // its label may stand beside the box's cell, not the box
            box->setPlainText(initial);
            connect(box, &QPlainTextEdit::textChanged, this, &TokenEditorWidget::values_changed);
            input = box;
            // Reached for multi-line tokens alone, so a name has to be in MULTILINE_TOKENS as well
            // as IMAGE_TOKENS to get the buttons. The form takes one widget per row, hence the
            // cell that holds the box with the buttons below it.
            if (IMAGE_TOKENS.contains(token)) {
                auto* cell = new QWidget(group);
                auto* cellLayout = new QVBoxLayout(cell);
                cellLayout->setContentsMargins(0, 0, 0, 0);
                cellLayout->addWidget(box);
                auto* row = new QHBoxLayout();
                row->setContentsMargins(0, 4, 0, 0);
                row->setSpacing(12);
                // As wide as their texts: a fixed least width cut them once the editor could be narrower.
                auto* insert = new ImageEmbedButton(cell);
                set_themed_style_sheet(insert, QStringLiteral("padding: 4px 12px;"));
                auto* manage = new ImageManageButton(cell);
                set_themed_style_sheet(manage, QStringLiteral("padding: 4px 12px;"));
                // The getter keeps a bare pointer to the box. Both the box and the button are
                // children of the cell, so they are destroyed together with it.
                manage->set_content_getter([box] { return box->toPlainText(); });
                // Passing the box as context ends the connection when the box is destroyed, so the
                // captured pointer is not used after that.
                connect(insert, &ImageEmbedButton::html_generated, box,
                        [box](const QString& html) {
                            // textCursor() returns a copy. The markup goes in as literal source
                            // text at the caret, replacing a selection if there is one, and
                            // setting the cursor back leaves the caret behind the insertion.
                            QTextCursor cursor = box->textCursor();
                            cursor.insertText(html);
                            box->setTextCursor(cursor);
                        });
                connect(manage, &ImageManageButton::content_updated, box,
                        [box](const QString& text) { box->setPlainText(text); });
                row->addWidget(insert);
                row->addWidget(manage);
                row->addStretch();
                cellLayout->addLayout(row);
                form->addRow(QStringLiteral("%1:").arg(label), cell);
                // The box is recorded, not the cell: field_text and set_values cast the stored
                // widget to its input type and would find no text in a plain QWidget. The continue
                // skips the shared addRow below, which would add the box a second time.
                m_inputs.emplace_back(token, box);
                continue;
            }
        } else {
            auto* line = new QLineEdit(group);
            line->setPlaceholderText(placeholder);
            // The validator restrains typing but does not reject text set from code, such as by
            // set_values, so validate_fields tests this token again. It accepts the empty string,
            // which lets the field be cleared.
            if (token == QLatin1String("progress_percent"))
                line->setValidator(new QRegularExpressionValidator(digits, line));
            line->setText(initial);
            connect(line, &QLineEdit::textChanged, this, &TokenEditorWidget::values_changed);
            input = line;
        }
        form->addRow(QStringLiteral("%1:").arg(label), input);
        m_inputs.emplace_back(token, input);
    }
    return group;
}

// Shows the system tokens for reading only: badges with the braced names, then one line of
// explanation for each. Nothing here enters m_inputs, so field() returns nullptr for these names.
QWidget* TokenEditorWidget::buildSystemGroup() {
    auto* group = new QGroupBox(QStringLiteral("Auto-Filled Fields"), m_formColumn->parentWidget());
    set_themed_style_sheet(group, QString::fromLatin1(GROUP_STYLE).arg(QStringLiteral("background-color: #f9f9f9; ")));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);
    layout->setContentsMargins(12, 20, 12, 12);
    auto* note = new QLabel(QStringLiteral("These fields are filled automatically from subscriber data and settings:"),
                            group);
    set_themed_style_sheet(note, QStringLiteral("color: #666; font-size: 0.85em; font-weight: normal;"));
    note->setWordWrap(true);
    layout->addWidget(note);
    // Many system tokens would not fit one row at the editor's width, so the badges wrap: two to a row, which the
    // editor's width holds in the monospace type at every text size (three or four did not at the larger ones).
    auto* badges = new QWidget(group);
    auto* grid = new QGridLayout(badges);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    constexpr int PER_ROW = 2;
    QStringList details;
    for (int i = 0; i < m_systemTokens.size(); ++i) {
        const QString& token = m_systemTokens[i];
        auto* badge = new QLabel(tokens::braced(token), badges);
        badge->setTextFormat(Qt::PlainText);
        set_themed_style_sheet(badge, QStringLiteral("background-color: #e3f2fd; color: #1976d2; padding: 4px 8px; "
                                                     "border-radius: 4px; font-family: monospace; font-size: 0.85em; "
                                                     "font-weight: normal;"));
        // Index 3 lands in row 1, column 1; five tokens fill rows 0 and 1 and leave one badge in
        // row 2.
        grid->addWidget(badge, i / PER_ROW, i % PER_ROW);
        details.append(QStringLiteral("• %1 → %2").arg(tokens::braced(token), tokens::system_token_explanation(token)));
    }
    // Column 2 holds no badge and takes the spare width, so the two badge columns are not
    // stretched apart.
    grid->setColumnStretch(PER_ROW, 1);
    layout->addWidget(badges);
    auto* detail = new QLabel(details.join(QLatin1Char('\n')), group);
    detail->setObjectName(QStringLiteral("systemTokenDetails"));
    detail->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(detail,
                           QStringLiteral("color: #666; font-size: 0.85em; font-weight: normal; margin-top: 8px;"));
    detail->setWordWrap(true);
    layout->addWidget(detail);
    return group;
}

// A plain scan of the list, with names compared exactly, case included. The form keeps ownership
// of the returned widget, and the pointer is good until the next set_template.
QWidget* TokenEditorWidget::field(const QString& token) const {
    for (const auto& [name, input] : m_inputs)
        if (name == token)
            return input;
    return nullptr;
}

// qobject_cast of nullptr is nullptr, so a token without a field falls through both tests and
// gives an empty string, the same as a field left empty. Callers that must tell the two apart use
// field().
QString TokenEditorWidget::field_text(const QString& token) const {
    QWidget* input = field(token);
    if (auto* line = qobject_cast<QLineEdit*>(input))
        return line->text();
    if (auto* box = qobject_cast<QPlainTextEdit*>(input))
        return box->toPlainText();
    return {};
}

void TokenEditorWidget::refresh_preview_values() {
    m_orgName = tokens::organization_name();
    m_orgAddress = tokens::organization_address();
    m_previewDate = QDate::currentDate();
}

OrderedStringMap TokenEditorWidget::get_values() const {
    OrderedStringMap values;
    for (const auto& [token, input] : m_inputs)
        values.insert(token, field_text(token));
    const QString orgName = tokens::organization_name();
    const QString orgAddress = tokens::organization_address();
    const QDate today = QDate::currentDate();
    // Covers the system tokens the template names, whereas render fills the whole set. The
    // organisation and date come from the locals read above, not from the members cached for the
    // preview.
    for (const QString& token : m_systemTokens)
        values.insert(token, tokens::system_preview_value(token, orgName, orgAddress, today));
    return values;
}

// Setting a text goes through the same change signals as typing, so one call can emit
// values_changed several times.
void TokenEditorWidget::set_values(const OrderedStringMap& values) {
    for (const auto& [token, value] : values) {
        QWidget* input = field(token);
        if (auto* line = qobject_cast<QLineEdit*>(input))
            line->setText(value);
        else if (auto* box = qobject_cast<QPlainTextEdit*>(input))
            box->setPlainText(value);
    }
}

// Works on a copy of the source, with each replacement running over the result of the one before.
// Field text goes in unescaped, so HTML typed into a field becomes markup in the body. Without
// include_system_tokens a {{first_name}} stays in the result as it is.
QString TokenEditorWidget::render(const QString& source, bool include_system_tokens, bool html) const {
    QString text = source;
    // Content first, system tokens last: a system token typed into a field is still personalised.
    for (const auto& [token, input] : m_inputs)
        text = tokens::replace(std::move(text), token, field_text(token));
    if (include_system_tokens) {
        // Every system token, as a send fills it, not only those the template names: one typed into a field
        // is filled as well.
        const SystemTokens sample = tokens::preview_system_tokens(m_orgName, m_orgAddress, m_previewDate);
        // The flag picks the fill that suits the target: the body and link targets go through the
        // HTML fill, subjects and other plain text through the text fill.
        text = html ? sample.fill_html(text) : sample.fill_text(text);
    }
    return text;
}

// With neither an argument nor a current template the result is an empty string. Field texts come
// from the form as it stands, so a template passed in has only those content tokens filled that
// the form also has.
QString TokenEditorWidget::render_template(const BuiltinTemplate* templ, bool include_system_tokens) const {
    const BuiltinTemplate* source = templ ? templ : (m_template ? &*m_template : nullptr);
    return source ? render(source->html_body, include_system_tokens, true) : QString();
}

QString TokenEditorWidget::render_subject(const BuiltinTemplate* templ, bool include_system_tokens) const {
    const BuiltinTemplate* source = templ ? templ : (m_template ? &*m_template : nullptr);
    return source ? render(source->subject_template, include_system_tokens, false) : QString();
}

QStringList TokenEditorWidget::empty_link_fields(const BuiltinTemplate* templ) const {
    const BuiltinTemplate* source = templ ? templ : (m_template ? &*m_template : nullptr);
    if (!source)
        return {};
    // Read from the template's own links, so any field that stands for a target counts, whatever it is called.
    QStringList empty;
    for (const LinkTarget& link : link_targets(source->html_body)) {
        const QStringList named = tokens::find_tokens(link.href);
        // System tokens are filled for this test, so a target of {{unsubscribe_url}} becomes
        // "#unsubscribe" and does not count as blank. A target without tokens is skipped, even an
        // empty one, since no field could mend it.
        if (named.isEmpty() || !render(link.href, true, true).trimmed().isEmpty())
            continue;
        // A token without a field cannot be filled in by the user and is left out; one shared by
        // several blank links is listed once.
        for (const QString& token : named)
            if (field(token) && !empty.contains(token))
                empty.append(token);
    }
    return empty;
}

// Decides by name alone, for validate_fields. The two prefixes catch names with varying endings:
// donate_link_1 ends in neither _url nor _link but still counts as a link.
bool TokenEditorWidget::is_link_token(const QString& token) {
    return token.endsWith(QLatin1String("_url")) || token.endsWith(QLatin1String("_link")) ||
           token.startsWith(QLatin1String("donate_link_")) || token.startsWith(QLatin1String("share_"));
}

// Goes through the fields in form order and stops at the first bad one. Surrounding spaces are
// ignored for the checks, though the field keeps them, and a blank field passes whatever its
// token.
QString TokenEditorWidget::validate_fields() const {
    for (const auto& [token, input] : m_inputs) {
        const QString text = field_text(token).trimmed();
        if (text.isEmpty())
            continue;
        const QString label = tokens::field_label(token);
        if (is_link_token(token)) {
            const QUrl url(text, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                                   scheme != QLatin1String("mailto")))
                return QStringLiteral("%1 must be a link starting with http://, https:// or mailto:.").arg(label);
        } else if (token == QLatin1String("progress_percent")) {
            // One digit or more over the whole text: "75" passes, while "7.5", "-3" and "75%" do
            // not. There is no upper limit, so "250" passes too.
            static const QRegularExpression digits(QStringLiteral("^\\d+$"));
            if (!digits.match(text).hasMatch())
                return QStringLiteral("%1 must be a whole number.").arg(label);
        }
    }
    return {};
}

} // namespace vonnel
