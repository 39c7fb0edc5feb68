/*
 * Finds the help topic that belongs to a context id, a widget or a keyword. Two constant tables
 * seed the mapper in its constructor: one fills the list of contexts, the other links widget class
 * names to context ids. A widget lookup turns a class name into an id through the hash, then the
 * id into a context through the list, so both sides must spell the id alike. Registering an
 * existing key again replaces its entry. Public lookups return copies, so callers hold nothing
 * that points into the list.
 */
#include "ui/help/context_mapper.h"

#include "utils/logging.h"

#include <QMetaObject>
#include <QWidget>

namespace vonnel {

namespace {

// Holds plain character pointers; the constructor makes the QStrings.
struct DefaultContext {
    const char* id;
    const char* topic;
    const char* title;
    const char* description;
    // Only a view of a backing array. That array lives as long as the table entry it initializes,
    // here the whole program run; a copy of the struct would not extend its life.
    std::initializer_list<const char*> keywords;
};

// clang-format off
const DefaultContext DEFAULT_CONTEXTS[] = {
    {"main_window", "quick-start", "Main Window", "The main application window",
     {"main", "window", "application", "start"}},
    {"subscriber_list", "subscriber-management", "Subscriber List", "Managing your subscriber list",
     {"subscriber", "list", "contacts", "email list"}},
    {"add_subscriber", "subscriber-management", "Add Subscriber", "Adding a new subscriber",
     {"add", "new", "subscriber", "create"}},
    {"edit_subscriber", "subscriber-management", "Edit Subscriber", "Editing subscriber information",
     {"edit", "modify", "update", "subscriber"}},
    {"import_dialog", "import-export", "Import Subscribers", "Importing subscribers from CSV",
     {"import", "csv", "upload", "bulk"}},
    {"export_dialog", "import-export", "Export Subscribers", "Exporting subscribers to CSV",
     {"export", "csv", "download", "backup"}},
    {"column_mapping", "import-export", "Column Mapping", "Mapping CSV columns to subscriber fields",
     {"column", "mapping", "fields", "csv"}},
    {"campaign_list", "campaign-creation", "Campaign List", "Viewing your email campaigns",
     {"campaign", "list", "emails", "sent"}},
    {"campaign_editor", "campaign-creation", "Campaign Editor", "Creating and editing email campaigns",
     {"campaign", "editor", "compose", "email", "write"}},
    {"recipient_selection", "segmentation", "Select Recipients", "Choosing who receives your campaign",
     {"recipient", "select", "audience", "target"}},
    {"template_manager", "template-system", "Template Manager", "Managing email templates",
     {"template", "design", "layout", "reuse"}},
    {"template_editor", "template-system", "Template Editor", "Editing email templates",
     {"template", "edit", "design", "customize"}},
    {"schedule_dialog", "scheduling", "Schedule Campaign", "Scheduling a campaign for later",
     {"schedule", "time", "date", "later", "send"}},
    {"calendar_view", "scheduling", "Calendar View", "Viewing scheduled campaigns",
     {"calendar", "schedule", "view", "plan"}},
    {"analytics_dashboard", "analytics", "Analytics Dashboard", "Campaign performance analytics",
     {"analytics", "stats", "performance", "metrics"}},
    {"campaign_analytics", "analytics", "Campaign Analytics", "Individual campaign performance",
     {"campaign", "analytics", "opens", "clicks"}},
    {"segment_manager", "segmentation", "Segment Manager", "Managing subscriber segments",
     {"segment", "group", "filter", "audience"}},
    {"segment_editor", "segmentation", "Segment Editor", "Creating and editing segments",
     {"segment", "create", "rules", "conditions"}},
    {"settings_dialog", "configuration", "Settings", "Application settings",
     {"settings", "preferences", "options", "configure"}},
    {"email_provider_settings", "configuration", "Email Provider Settings", "Configuring your email provider",
     {"email", "provider", "sendgrid", "smtp", "api"}},
    {"database_settings", "configuration", "Database Settings", "Database configuration",
     {"database", "data", "storage", "location"}},
    {"getting_started_wizard", "getting-started", "Getting Started Wizard", "Initial setup wizard",
     {"wizard", "setup", "getting started", "first run"}},
    {"troubleshooting", "troubleshooting", "Troubleshooting", "Troubleshooting common issues",
     {"troubleshoot", "problem", "issue", "fix", "error"}},
    {"faq", "faq", "FAQ", "Frequently asked questions", {"faq", "questions", "help", "common"}},
};
// clang-format on

const std::pair<const char*, const char*> DEFAULT_WIDGET_MAPPINGS[] = {
    {"SubscriberListWidget", "subscriber_list"},
    {"AddSubscriberDialog", "add_subscriber"},
    {"EditSubscriberDialog", "edit_subscriber"},
    {"ImportDialog", "import_dialog"},
    {"ExportDialog", "export_dialog"},
    {"ColumnMappingWidget", "column_mapping"},
    {"CampaignListWidget", "campaign_list"},
    {"CampaignEditor", "campaign_editor"},
    {"RecipientSelector", "recipient_selection"},
    {"TemplateManager", "template_manager"},
    {"TemplateEditor", "template_editor"},
    {"ScheduleDialog", "schedule_dialog"},
    {"CalendarView", "calendar_view"},
    {"AnalyticsDashboard", "analytics_dashboard"},
    {"CampaignAnalytics", "campaign_analytics"},
    {"SegmentManager", "segment_manager"},
    {"SegmentEditor", "segment_editor"},
    {"SettingsDialog", "settings_dialog"},
    {"EmailProviderSettings", "email_provider_settings"},
    {"DatabaseSettings", "database_settings"},
    {"GettingStartedWizard", "getting_started_wizard"},
};

// Class names as the mappings spell them: without the C++ namespace.
QString plainClassName(const QMetaObject* meta) {
    // className() includes the namespace: for "vonnel::TemplateManager" the last "::" is at 6, so
    // mid(8) gives "TemplateManager". Searching from the end also strips nested scopes, and a name
    // without "::" is returned whole.
    const QString name = QString::fromLatin1(meta->className());
    const qsizetype at = name.lastIndexOf(QLatin1String("::"));
    return at < 0 ? name : name.mid(at + 2);
}

} // namespace

ContextMapper::ContextMapper() {
    for (const DefaultContext& d : DEFAULT_CONTEXTS) {
        HelpContext c;
        // fromLatin1 reads one character per byte, so text in the tables has to stay within ASCII
        // to come out right from a UTF-8 source file.
        c.context_id = QString::fromLatin1(d.id);
        c.topic_id = QString::fromLatin1(d.topic);
        c.title = QString::fromLatin1(d.title);
        c.description = QString::fromLatin1(d.description);
        for (const char* k : d.keywords)
            c.keywords << QString::fromLatin1(k);
        // Goes through the normal registration, so an id repeated in the table would replace the
        // earlier entry, not add a second one.
        register_context(c);
    }
    m_widgetMappings.clear();
    // main_window, troubleshooting and faq have no class in this table; they are reached by id, by
    // keyword or by a widget's object name.
    for (const auto& [cls, id] : DEFAULT_WIDGET_MAPPINGS)
        m_widgetMappings.insert(QString::fromLatin1(cls), QString::fromLatin1(id));
}

// Scans the list for an exact, case-sensitive match. The pointer refers to an element of
// m_contexts, and a later push_back may move the elements, so use it at once or copy it, as
// get_context() does.
const HelpContext* ContextMapper::find(const QString& context_id) const {
    for (const HelpContext& c : m_contexts)
        if (c.context_id == context_id)
            return &c;
    return nullptr;
}

// Keeps ids unique, which find() relies on when it stops at the first match. A known id is
// overwritten where it stands, so its place in the registration order, and with it the order of
// keyword results, does not change.
void ContextMapper::register_context(const HelpContext& context) {
    bool replaced = false;
    for (HelpContext& c : m_contexts)
        if (c.context_id == context.context_id) {
            c = context;
            replaced = true;
        }
    if (!replaced)
        m_contexts.push_back(context);
    get_logger("vonnel_app.ui.help.context_mapper")->debug("Registered help context: {}", context.context_id);
}

// The class name must come without its namespace, because lookups strip it: a key such as
// "vonnel::CalendarView" would never match. The context id is not checked here; it is resolved at
// each lookup, so its context may be registered later.
void ContextMapper::register_widget_mapping(const QString& class_name, const QString& context_id) {
    m_widgetMappings.insert(class_name, context_id);
}

std::optional<HelpContext> ContextMapper::get_context(const QString& context_id) const {
    if (const HelpContext* c = find(context_id))
        return *c;
    return std::nullopt;
}

std::optional<HelpContext> ContextMapper::get_context_for_widget(const QWidget* widget) const {
    if (!widget)
        return std::nullopt;
    // The own class's mapping decides alone, even when it names no registered context.
    const QMetaObject* meta = widget->metaObject();
    // A class without Q_OBJECT reports the name of its nearest base that has it, so such a
    // subclass of a mapped class already matches here.
    if (const auto it = m_widgetMappings.constFind(plainClassName(meta)); it != m_widgetMappings.constEnd())
        return get_context(*it);
    // Starts at the direct base and climbs to QObject, whose superClass() is null. With the
    // default mappings, an unmapped subclass of TemplateEditor finds "template_editor" and so the
    // topic template-system. The first mapped base ends the search, even if its id has no
    // registered context.
    for (const QMetaObject* base = meta->superClass(); base; base = base->superClass())
        if (const auto it = m_widgetMappings.constFind(plainClassName(base)); it != m_widgetMappings.constEnd())
            return get_context(*it);
    // Reached only when no class in the chain is mapped. The object name is taken directly as a
    // context id: a widget named "faq" gets the faq context. Parent widgets are not consulted.
    if (!widget->objectName().isEmpty())
        return get_context(widget->objectName());
    return std::nullopt;
}

// One keyword may fit several contexts; they come back in registration order, and the vector is
// empty when none fits.
std::vector<HelpContext> ContextMapper::get_context_by_keyword(const QString& keyword) const {
    std::vector<HelpContext> out;
    for (const HelpContext& c : m_contexts)
        if (c.matches_keywords(keyword))
            out.push_back(c);
    return out;
}

// Contexts share topics, and the set merges them: the 24 default contexts name 12 topics. The
// result has no defined order.
QSet<QString> ContextMapper::get_all_topic_ids() const {
    QSet<QString> ids;
    for (const HelpContext& c : m_contexts)
        ids.insert(c.topic_id);
    return ids;
}

} // namespace vonnel
