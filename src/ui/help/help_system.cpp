/*
 * Turns topic ids into Markdown text and keeps a browser-like trail of the topics shown. Showing a
 * topic, whether by id, widget or context id, records it in the history and then emits
 * help_requested; nothing here draws the text. The text is fetched separately through
 * get_topic_content, which picks a relative file name and leaves the reading to readInside. The
 * history and its cursor m_position change together: -1 means empty, otherwise the cursor is the
 * index of the topic on show.
 */
#include "ui/help/help_system.h"

#include "ui/help/help_paths.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.help.help_system");
    return l;
}

// The files under features/ can be reached just through this table, since an id used directly as a
// file name may not contain a slash. Two ids, index and quick-start, share one guide.
const std::pair<const char*, const char*> TOPIC_FILES[] = {
    {"index", "quick-start.md"},
    {"quick-start", "quick-start.md"},
    {"getting-started", "getting-started.md"},
    {"troubleshooting", "troubleshooting.md"},
    {"faq", "faq.md"},
    {"error-messages", "error-messages.md"},
    {"subscriber-management", "features/subscriber-management.md"},
    {"import-export", "features/import-export.md"},
    {"campaign-creation", "features/campaign-creation.md"},
    {"template-system", "features/template-system.md"},
    {"scheduling", "features/scheduling.md"},
    {"analytics", "features/analytics.md"},
    {"segmentation", "features/segmentation.md"},
    {"configuration", "features/configuration.md"},
};

} // namespace

// m_engine is built from m_contentPath, so the path must stay declared before the engine in the
// class: members are initialised in declaration order.
HelpSystem::HelpSystem(const QString& content_path, QObject* parent)
    : QObject(parent), m_contentPath(content_path.isEmpty() ? default_help_content_path() : content_path),
      m_engine(m_contentPath) {
    qRegisterMetaType<std::vector<vonnel::SearchResult>>();
    logger()->info("HelpSystem initialized with content path: {}", m_contentPath);
}

// An exact, case-sensitive match. The empty result tells get_topic_content to try the id itself as
// a file name.
QString HelpSystem::mapped_file(const QString& topic_id) {
    for (const auto& [topic, file] : TOPIC_FILES)
        if (topic_id == QLatin1String(topic))
            return QString::fromLatin1(file);
    return {};
}

// Leaves out index, which opens the same file as quick-start and would list that guide twice.
std::vector<std::pair<QString, QString>> HelpSystem::get_available_topics() {
    static const char* const topics[][2] = {
        {"quick-start", "Quick Start Guide"},
        {"getting-started", "Getting Started Wizard"},
        {"subscriber-management", "Subscriber Management"},
        {"import-export", "Import and Export"},
        {"campaign-creation", "Campaign Creation"},
        {"template-system", "Template System"},
        {"scheduling", "Scheduling"},
        {"analytics", "Analytics"},
        {"segmentation", "Segmentation"},
        {"configuration", "Configuration"},
        {"troubleshooting", "Troubleshooting"},
        {"faq", "FAQ"},
        {"error-messages", "Error Messages"},
    };
    std::vector<std::pair<QString, QString>> out;
    for (const auto& t : topics)
        out.emplace_back(QString::fromLatin1(t[0]), QString::fromLatin1(t[1]));
    return out;
}

void HelpSystem::addToHistory(const QString& topic_id) {
    // Showing a topic after going back drops the forward part: with [a, b, c] and position 0,
    // showing d leaves [a, d] and position 1.
    if (m_position >= 0 && m_position < m_history.size() - 1)
        m_history.erase(m_history.begin() + m_position + 1, m_history.end());
    // Showing the last topic again adds no second entry, so going back never appears to do
    // nothing. At the limit, the 51st entry pushes out the oldest and the position stays 49.
    if (m_history.isEmpty() || m_history.last() != topic_id) {
        m_history << topic_id;
        if (m_history.size() > MAX_HISTORY)
            m_history.erase(m_history.begin(), m_history.begin() + (m_history.size() - MAX_HISTORY));
    }
    m_position = int(m_history.size()) - 1;
}

// The history is updated before the signal, so a slot that asks can_go_back() already gets the new
// answer.
void HelpSystem::show_topic(const QString& topic_id) {
    addToHistory(topic_id);
    emit help_requested(topic_id);
    logger()->debug("Showing help topic: {}", topic_id);
}

void HelpSystem::show_help_for_widget(const QWidget* widget) {
    const std::optional<HelpContext> context = m_mapper.get_context_for_widget(widget);
    if (!context) {
        show_topic(QStringLiteral("index"));
        return;
    }
    m_currentContext = context;
    addToHistory(context->topic_id);
    emit help_requested(context->topic_id);
}

void HelpSystem::show_context_help(const QString& context_id) {
    const std::optional<HelpContext> context = m_mapper.get_context(context_id);
    if (!context) {
        logger()->warn("No context found for ID: {}", context_id);
        show_topic(QStringLiteral("index"));
        return;
    }
    m_currentContext = context;
    addToHistory(context->topic_id);
    emit help_requested(context->topic_id);
}

std::vector<SearchResult> HelpSystem::search(const QString& query) {
    std::vector<SearchResult> results = m_engine.search(query);
    emit search_completed(results);
    logger()->debug("Help search for '{}' returned {} results", query, results.size());
    return results;
}

// Gives nullopt for a file that is absent, outside the folder or unreadable; an empty file still
// gives a value, an empty string. An absent file is not logged, the other two cases are.
std::optional<QString> HelpSystem::readInside(const QString& relative, const char* failureText) const {
    const QString path = QDir(m_contentPath).filePath(relative);
    QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // A link inside the folder may still point elsewhere: only files that really live inside are read.
    const QString root = QFileInfo(m_contentPath).canonicalFilePath();
    const QString real = info.canonicalFilePath();
    // The added slash keeps out sibling folders: /srv/help-old/a.md starts with /srv/help but not
    // with /srv/help/. An empty root, from a folder that does not exist, would leave "/" as the
    // prefix and match any absolute Unix path.
    if (root.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) {
        logger()->warn("Help file outside the help folder refused: {}", path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger()->error("{}{}", failureText, file.errorString());
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

std::optional<QString> HelpSystem::get_topic_content(const QString& topic_id) const {
    QString relative = mapped_file(topic_id);
    if (relative.isEmpty()) {
        // \A and \z tie the pattern to the whole id, and unlike $, \z does not accept a trailing
        // newline. With no dot or slash allowed, "../x" is refused while "whats-new" becomes
        // whats-new.md.
        static const QRegularExpression plainName(QStringLiteral("\\A[a-z0-9-]+\\z"));
        if (!plainName.match(topic_id).hasMatch()) {
            logger()->warn("Help topic refused: {}", topic_id);
            return std::nullopt;
        }
        relative = topic_id + QStringLiteral(".md");
    }
    // Kept in a named string because readInside receives a bare pointer into it, which must stay
    // valid during the call.
    const std::string failure =
        "Failed to read topic file " + QDir(m_contentPath).filePath(relative).toStdString() + ": ";
    return readInside(relative, failure.c_str());
}

std::optional<QString> HelpSystem::get_whats_new_content() const {
    return readInside(QStringLiteral("whats-new.md"), "Failed to read what's new file: ");
}

bool HelpSystem::can_go_back() const {
    return m_position > 0;
}

bool HelpSystem::can_go_forward() const {
    return m_position >= 0 && m_position < m_history.size() - 1;
}

// Moves the cursor without addToHistory, which would cut off the topics ahead: from c in [a, b, c]
// this returns b, and go_forward() can still return c.
std::optional<QString> HelpSystem::go_back() {
    if (!can_go_back())
        return std::nullopt;
    --m_position;
    // A copy, so the returned topic stays right even if a slot of the signal changes the history.
    const QString topic = m_history.at(m_position);
    emit help_requested(topic);
    return topic;
}

std::optional<QString> HelpSystem::go_forward() {
    if (!can_go_forward())
        return std::nullopt;
    ++m_position;
    const QString topic = m_history.at(m_position);
    emit help_requested(topic);
    return topic;
}

void HelpSystem::clear_history() {
    m_history.clear();
    m_position = -1;
}

} // namespace vonnel
