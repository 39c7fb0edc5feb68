/*
 * Declares a dialog that keeps its own copy of one built-in template, together with the template's
 * token list and the HTML it last rendered. The accessors hand out references to these members and
 * pointers to the widgets, so nothing obtained from them may be used after the dialog is gone. The
 * chosen template travels back to the caller through the template_selected signal.
 */
#pragma once

#include "templates/builtin_templates.h"
#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace vonnel {

class PersonalizationPanel;
class SafeTextBrowser;

// Shows one built-in template at full size with every token filled from editable sample data.
class TemplatePreviewDialog
    : public HelpButtonMixin<TemplatePreviewDialog, GeometryPersistenceMixin<TemplatePreviewDialog, QDialog>> {
    Q_OBJECT
public:
    // Equal to one of ContextMapper's default context ids, whose topic is template-system; the
    // preview has no default context of its own.
    static constexpr const char* HELP_CONTEXT_ID = "template_manager";
    static constexpr const char* GEOMETRY_ID = "template_preview";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 1100;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 800;

    explicit TemplatePreviewDialog(const BuiltinTemplate& templ, QWidget* parent = nullptr);

    const BuiltinTemplate& get_template() const { return m_template; }
    const QStringList& tokens() const { return m_tokens; }

    PersonalizationPanel* panel() const { return m_panel; }
    QLabel* subject_label() const { return m_subjectLabel; }
    SafeTextBrowser* browser() const { return m_browser; }
    QPlainTextEdit* source_view() const { return m_source; }
    QLabel* size_label() const { return m_sizeLabel; }
    QPushButton* use_button() const { return m_useButton; }
    QTabWidget* tabs() const { return m_tabs; }
    // The HTML last rendered into the Preview tab.
    const QString& rendered_html() const { return m_renderedHtml; }

    static QString size_text(const QString& html, int token_count);

signals:
    void template_selected(const vonnel::BuiltinTemplate& templ);

private:
    QWidget* buildHeader();
    QWidget* buildPreviewPanel();
    QWidget* buildInfoTab();
    QWidget* buildFooter();
    void render();

    // Held by value, so the reference from get_template() stays valid until the dialog is
    // destroyed.
    BuiltinTemplate m_template;
    QStringList m_tokens;
    // Null until the widgets are built; the accessors return these pointers unchecked.
    PersonalizationPanel* m_panel = nullptr;
    QLabel* m_subjectLabel = nullptr;
    SafeTextBrowser* m_browser = nullptr;
    QPlainTextEdit* m_source = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QPushButton* m_useButton = nullptr;
    QTabWidget* m_tabs = nullptr;
    QString m_renderedHtml;
};

} // namespace vonnel
