/*
 * Keeps a table of help texts by widget id and puts them on the widgets registered under those
 * ids. The table is filled once, during construction, from a JSON file or, if that is missing or
 * unusable, from a built-in set; set_tooltip_content can change it afterwards. Registering a
 * widget links its id to the table, so later text changes and extended tips reach the widget
 * through the id. Text lookups and searches use the table alone and work without a registered
 * widget.
 */
#include "ui/widgets/tooltip_manager.h"

#include "ui/components/plain_tool_tip.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QToolTip>
#include <stdexcept>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.widgets.tooltip_manager");
    return l;
}

// A missing member gives an empty string, so each text of an entry is optional in the file.
QString textMember(const OrderedJson& entry, const char* name) {
    const OrderedJson* v = entry.find(QString::fromLatin1(name));
    return v ? v->toString() : QString();
}

} // namespace

// The path is settled in the initialiser list because load() reads it. An empty path means the
// default location, and a missing config means the default settings.
TooltipManager::TooltipManager(const QString& content_path, const std::optional<TooltipConfig>& config, QObject* parent)
    : QObject(parent), m_config(config.value_or(TooltipConfig{})),
      m_contentPath(content_path.isEmpty() ? default_content_path() : content_path) {
    load();
    logger()->debug("TooltipManager initialized with {} tooltips", m_table.size());
}

QString TooltipManager::default_content_path() {
    // applicationDirPath() needs an application object, so without one the working directory
    // stands in for the program's.
    const QString programDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    const QStringList candidates = {
        programDir + QStringLiteral("/resources/tooltips/tooltips.json"),
        QDir::currentPath() + QStringLiteral("/src/resources/tooltips/tooltips.json"),
    };
    for (const QString& c : candidates)
        if (QFileInfo::exists(c))
            return c;
    // With neither file present the first path is still returned; load() then logs it as not found
    // and uses the built-in texts.
    return candidates.first();
}

std::vector<TooltipContent> TooltipManager::builtin_tooltips() {
    // Trailing arguments can be left out and become empty strings. Keywords stay empty for these
    // entries, so a search finds them by their short and long texts alone.
    auto t = [](const char* id, const char* shortText, const char* longText = "", const char* example = "",
                const char* topic = "") {
        return TooltipContent{QString::fromUtf8(id),      QString::fromUtf8(shortText), QString::fromUtf8(longText),
                              QString::fromUtf8(example), QString::fromUtf8(topic),     {}};
    };
    return {
        t("email_input", "Enter the subscriber's email address",
          "The email address must be valid and unique in your list.", "dana.reyes@example.org",
          "subscriber-management"),
        t("first_name_input", "Enter the subscriber's first name", "Used for personalizing emails with merge tags.",
          "Dana"),
        t("last_name_input", "Enter the subscriber's last name", "Used for personalizing emails with merge tags.",
          "Reyes"),
        t("consent_checkbox", "Check if the subscriber has given consent to receive emails",
          "Required for compliance with email regulations (CAN-SPAM, GDPR, CASL).", "", "subscriber-management"),
        t("btn_add", "Add a new subscriber (Ctrl+N)"),
        t("btn_edit", "Edit the selected subscriber (Ctrl+E)"),
        t("btn_delete", "Delete selected subscriber(s) (Delete)"),
        t("btn_import", "Import subscribers from a CSV file (Ctrl+I)", "", "", "import-export"),
        t("btn_export", "Export subscribers to a CSV file (Ctrl+Shift+E)", "", "", "import-export"),
        t("btn_search", "Search subscribers (Ctrl+F)"),
        t("subject_input", "Enter the email subject line",
          "Keep it under 50 characters for best visibility. Be clear and specific.",
          "January Newsletter: Updates from Riverside Community Fund", "campaign-creation"),
        t("preview_text_input", "Text shown after subject in inbox preview",
          "Optional. Shown in email client preview. Keep under 100 characters.",
          "Read about our latest community programs..."),
        t("api_key_input", "Enter your SendGrid API key",
          "Generate an API key from your SendGrid dashboard. Use restricted access with Mail Send permission only.", "",
          "configuration"),
        t("smtp_host_input", "SMTP server hostname", "", "smtp.gmail.com"),
        t("smtp_port_input", "SMTP server port number", "Common ports: 587 (TLS), 465 (SSL), 25 (unencrypted)", "587"),
        t("file_selector", "Select a CSV file to import", "", "", "import-export"),
        t("skip_duplicates", "Skip rows with email addresses already in your list"),
        t("update_duplicates", "Update existing subscribers with new data from import"),
        t("require_consent", "Only import rows where consent is marked as 'yes'"),
        t("schedule_date", "Select the date to send the campaign"),
        t("schedule_time", "Select the time to send the campaign"),
        t("schedule_timezone", "Timezone for the scheduled send time"),
        t("open_rate", "Percentage of recipients who opened the email",
          "Note: Open tracking requires images to be loaded. Some email clients block this.", "", "analytics"),
        t("click_rate", "Percentage of recipients who clicked a link", "", "", "analytics"),
        t("bounce_rate", "Percentage of emails that couldn't be delivered",
          "High bounce rates can harm your sender reputation.", "", "analytics"),
    };
}

// Replaces the whole table in one of three ways. A missing file is normal and logged as
// information, a file that cannot be used is logged as an error, and both give the built-in set; a
// good file is used alone, without adding built-in entries to it.
void TooltipManager::load() {
    QFile file(m_contentPath);
    if (!file.exists()) {
        logger()->info("Tooltip content file not found: {}", m_contentPath);
        m_table = builtin_tooltips();
        logger()->info("Loaded {} default tooltips", m_table.size());
        return;
    }
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const std::optional<OrderedJson> root = OrderedJson::parse(file.readAll());
        if (!root)
            throw std::runtime_error("not valid JSON");
        if (!root->isObject())
            throw std::runtime_error("the top level is not an object");
        // Entries are gathered in a local table and moved over at the end. If the third entry is
        // malformed, the two before it are dropped as well, so file texts and built-in texts are
        // not mixed.
        std::vector<TooltipContent> table;
        // An object without a "tooltips" member is accepted and leaves the table empty; the
        // built-in set is not used in that case.
        if (const OrderedJson* tooltips = root->find(QStringLiteral("tooltips"))) {
            if (!tooltips->isObject())
                throw std::runtime_error("'tooltips' is not an object");
            for (const auto& [id, entry] : tooltips->toObject()) {
                if (!entry.isObject())
                    throw std::runtime_error("the entry '" + id.toStdString() + "' is not an object");
                TooltipContent c{id,
                                 textMember(entry, "short"),
                                 textMember(entry, "long"),
                                 textMember(entry, "example"),
                                 textMember(entry, "help_topic"),
                                 {}};
                // More lenient than the entries themselves: keywords that are not an array are
                // ignored and array elements that are not strings are skipped, without failing the
                // load.
                if (const OrderedJson* words = entry.find(QStringLiteral("keywords")); words && words->isArray())
                    for (const OrderedJson& w : words->toArray())
                        if (w.isString())
                            c.keywords << w.toString();
                table.push_back(std::move(c));
            }
        }
        m_table = std::move(table);
        logger()->info("Loaded {} tooltips from {}", m_table.size(), m_contentPath);
    } catch (const std::exception& e) {
        // The throws above all end here, so an unreadable or malformed file does not stop the
        // manager from being constructed.
        logger()->error("Failed to load tooltip content: {}", e.what());
        m_table = builtin_tooltips();
        logger()->info("Loaded {} default tooltips", m_table.size());
    }
}

// Returns a pointer into the vector, or nullptr for an unknown id. Adding an entry or loading
// again can invalidate it, so it must not be kept across such a call.
TooltipContent* TooltipManager::find(const QString& widget_id) {
    for (TooltipContent& c : m_table)
        if (c.widget_id == widget_id)
            return &c;
    return nullptr;
}

const TooltipContent* TooltipManager::find(const QString& widget_id) const {
    // The cast lets both versions share one scan. The other version does not modify the table, and
    // the result is const again on return.
    return const_cast<TooltipManager*>(this)->find(widget_id);
}

// A custom text goes on the widget but not into the table, so an extended tip for the id still
// shows the table's text. With neither a custom text nor an entry the widget keeps the tip it had.
// The id also becomes the object name, replacing the former one.
void TooltipManager::register_widget(QWidget* widget, const QString& widget_id, const QString& custom_text) {
    if (!widget)
        return;
    m_widgets.insert(widget_id, widget);
    if (!custom_text.isEmpty())
        widget->setToolTip(plain_tool_tip(custom_text));
    else if (const TooltipContent* c = find(widget_id))
        widget->setToolTip(plain_tool_tip(c->short_text));
    widget->setObjectName(widget_id);
    logger()->debug("Registered widget for tooltips: {}", widget_id);
}

// Cuts the link alone: the widget keeps its current tip and object name, and the table keeps its
// entry.
void TooltipManager::unregister_widget(const QString& widget_id) {
    m_widgets.remove(widget_id);
}

// Hands out a copy, which stays valid when the table changes later.
std::optional<TooltipContent> TooltipManager::get_tooltip_content(const QString& widget_id) const {
    if (const TooltipContent* c = find(widget_id))
        return *c;
    return std::nullopt;
}

void TooltipManager::set_tooltip_content(const QString& widget_id, const QString& short_text, const QString& long_text,
                                         const QString& example, const QString& help_topic) {
    // The entry is replaced as a whole, not merged: an argument passed empty clears the former
    // text, and the keywords are emptied.
    TooltipContent content{widget_id, short_text, long_text, example, help_topic, {}};
    if (TooltipContent* c = find(widget_id))
        *c = content;
    else
        m_table.push_back(content);
    // The table is updated even when no widget is registered; one registered later picks up the
    // new text then. A custom text given at registration is overwritten here.
    if (QWidget* w = m_widgets.value(widget_id))
        w->setToolTip(plain_tool_tip(short_text));
}

void TooltipManager::enter_whats_this_mode() {
    m_whatsThis = true;
    logger()->debug("Entered What's This mode");
}

void TooltipManager::exit_whats_this_mode() {
    m_whatsThis = false;
    logger()->debug("Exited What's This mode");
}

// An id without an entry does nothing. With an entry but no registered widget nothing appears on
// screen, yet tooltip_shown is still emitted.
void TooltipManager::show_extended_tooltip(const QString& widget_id) {
    const TooltipContent* c = find(widget_id);
    if (!c)
        return;
    const QString text = c->get_tooltip_text(true);
    // The widget's lower left corner is converted to screen coordinates, which showText expects,
    // so the tip opens at the widget's bottom edge.
    if (QWidget* w = m_widgets.value(widget_id))
        QToolTip::showText(w->mapToGlobal(w->rect().bottomLeft()), plain_tool_tip(text), w);
    emit tooltip_shown(widget_id);
}

// Opens nothing itself but passes the topic on through help_requested. An unknown id or an entry
// without a topic emits no signal.
void TooltipManager::show_help_for_widget(const QString& widget_id) {
    if (const TooltipContent* c = find(widget_id); c && !c->help_topic.isEmpty())
        emit help_requested(c->help_topic);
}

// Lists the ids in table order, whether or not a widget is registered. An id registered with just
// a custom text is not among them.
QStringList TooltipManager::get_all_widget_ids() const {
    QStringList ids;
    for (const TooltipContent& c : m_table)
        ids << c.widget_id;
    return ids;
}

// Finds the query anywhere in the short text, long text or keywords, ignoring case; ids, examples
// and help topics are not searched. In the built-in set "csv" finds btn_import, btn_export and
// file_selector. An empty query matches every entry, and the results are copies in table order.
std::vector<TooltipContent> TooltipManager::search_tooltips(const QString& query) const {
    std::vector<TooltipContent> out;
    for (const TooltipContent& c : m_table) {
        bool hit =
            c.short_text.contains(query, Qt::CaseInsensitive) || c.long_text.contains(query, Qt::CaseInsensitive);
        for (const QString& k : c.keywords)
            hit = hit || k.contains(query, Qt::CaseInsensitive);
        if (hit)
            out.push_back(c);
    }
    return out;
}

} // namespace vonnel
