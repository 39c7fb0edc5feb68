#pragma once

#include "services/ordered_string_map.h"
#include "templates/builtin_templates.h"

#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace vonnel {

// The form in which the user fills in the content tokens of a template; system tokens are shown as badges and
// left in the stored body for the send-time fill.
class TokenEditorWidget : public QWidget {
    Q_OBJECT
public:
    explicit TokenEditorWidget(QWidget* parent = nullptr);

    // Rebuilds the form from the template's tokens (nullptr: the placeholder); typed values are not carried over.
    void set_template(const BuiltinTemplate* templ);
    const std::optional<BuiltinTemplate>& current_template() const { return m_template; }

    // Content fields in token order, then the template's system tokens with their preview values
    // (organisation from the settings, date from the local clock, read now).
    OrderedStringMap get_values() const;
    // Sets the fields named in values; entries without a field are ignored.
    void set_values(const OrderedStringMap& values);

    QStringList get_content_tokens() const { return m_contentTokens; }
    QStringList get_system_tokens() const { return m_systemTokens; }

    // The template's body (or subject) with content tokens replaced by the fields' text as typed, and system tokens
    // by their preview values when asked. No template given means the current one.
    QString render_template(const BuiltinTemplate* templ = nullptr, bool include_system_tokens = false) const;
    QString render_subject(const BuiltinTemplate* templ = nullptr, bool include_system_tokens = false) const;
    // Any plain text (a subject typed over the template's) filled as the template's subject is.
    QString render_text(const QString& text, bool include_system_tokens = false) const {
        return render(text, include_system_tokens, false);
    }

    // Reads the organisation and date again for the preview; renders between calls use what was read last, so
    // typing does not go to the settings store for every keystroke.
    void refresh_preview_values();

    // The first field whose text its token does not allow, as a message naming the field; empty when all are fine.
    // Links take http, https or mailto (or nothing), progress_percent digits only.
    QString validate_fields() const;

    // The content fields that are a link's whole target and are left empty: the message would carry a button or
    // link that goes nowhere (href=""). No template given means the current one.
    QStringList empty_link_fields(const BuiltinTemplate* templ = nullptr) const;

    // The input of a content token (QLineEdit or QPlainTextEdit), or nullptr.
    QWidget* field(const QString& token) const;
    QString field_text(const QString& token) const;

    static bool is_link_token(const QString& token);

signals:
    void values_changed();

private:
    void clearForm();
    QWidget* buildContentGroup();
    QWidget* buildSystemGroup();
    QString render(const QString& text, bool include_system_tokens, bool html) const;

    std::optional<BuiltinTemplate> m_template;
    QStringList m_contentTokens;
    QStringList m_systemTokens;
    std::vector<std::pair<QString, QWidget*>> m_inputs; // in content-token order
    QString m_orgName;
    QString m_orgAddress;
    QDate m_previewDate;
    QVBoxLayout* m_formColumn = nullptr;
};

} // namespace vonnel
