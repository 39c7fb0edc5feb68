#include "repositories/tag_repository.h"

#include "models/subscriber.h"
#include "models/tag_text.h"
#include "utils/invalid_argument.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace vonnel {

namespace {

// Every tag piece of every subscriber that has tags, trimmed and lower-cased, counted, in first-met order.
std::vector<std::pair<QString, qint64>> subscriberTagCounts(Session& session) {
    std::vector<std::pair<QString, qint64>> counts;
    QHash<QString, size_t> index;
    auto q = session.query("SELECT tags FROM subscribers WHERE tags IS NOT NULL AND tags <> ''");
    while (q.next()) {
        // A subscriber counts once per tag, however often its text repeats it in other capitals.
        QSet<QString> own;
        for (const QString& piece : Subscriber::split_tags(q.toText(0))) {
            const QString name = TagText::key(piece);
            if (own.contains(name))
                continue;
            own.insert(name);
            auto it = index.constFind(name);
            if (it == index.constEnd()) {
                index.insert(name, counts.size());
                counts.emplace_back(name, 1);
            } else {
                ++counts[*it].second;
            }
        }
    }
    return counts;
}

} // namespace

TagRepository::TagRepository(Session& session) : BaseRepository<Tag>(session) {}

std::optional<Tag> TagRepository::find_by_name(const QString& name) const {
    const QString normalised = TagText::key(name);
    logger()->debug("Finding tag by name: {}", normalised);
    // Compared here rather than by SQLite's lower(), which folds A-Z only: "CAFÉ" and "café" are one tag. The
    // master list is short.
    for (Tag& tag : get_all())
        if (TagText::key(tag.name()) == normalised)
            return std::move(tag);
    return std::nullopt;
}

bool TagRepository::name_exists(const QString& name, std::optional<qint64> exclude_id) const {
    const QString normalised = TagText::key(name);
    auto q = session().query("SELECT id, name FROM tags");
    while (q.next())
        if ((!exclude_id || q.toInt(0) != *exclude_id) && TagText::key(q.toText(1)) == normalised)
            return true;
    return false;
}

std::vector<Tag> TagRepository::get_all_sorted(bool by_usage) const {
    logger()->debug("Getting all tags (by_usage={})", by_usage ? "True" : "False");
    static const std::string byName = selectSql() + " ORDER BY name";
    static const std::string byUsage = selectSql() + " ORDER BY usage_count DESC, name";
    return list(by_usage ? byUsage.c_str() : byName.c_str());
}

std::vector<Tag> TagRepository::search(const QString& query, std::optional<qint64> limit) const {
    logger()->debug("Searching tags: {}", query);
    static const std::string sql = selectSql() + " WHERE name LIKE ? ORDER BY name LIMIT ?";
    return list(sql.c_str(), {toSql(QLatin1Char('%') + query.trimmed() + QLatin1Char('%')), limitValue(limit)});
}

Tag TagRepository::create_tag(const QString& name, std::optional<QString> description, std::optional<QString> color) {
    if (name_exists(name))
        throw InvalidArgument(QStringLiteral("Tag with name '%1' already exists").arg(name));
    Tag tag(name, std::move(color), std::move(description));
    create(tag);
    return tag;
}

std::pair<Tag, bool> TagRepository::get_or_create(const QString& name, std::optional<QString> description,
                                                  std::optional<QString> color) {
    if (auto existing = find_by_name(name))
        return {*existing, false};
    Tag tag(name, std::move(color), std::move(description));
    create(tag);
    return {tag, true};
}

std::optional<Tag> TagRepository::update_usage_count(qint64 tag_id, qint64 count) {
    auto tag = get_by_id(tag_id);
    if (!tag)
        return std::nullopt;
    tag->set_usage_count(std::max<qint64>(count, 0));
    writeBack(session(), *tag);
    logger()->debug("Updated tag {} usage_count to {}", tag_id, tag->usage_count());
    return tag;
}

QMap<qint64, qint64> TagRepository::recalculate_all_usage_counts() {
    logger()->info("Recalculating all tag usage counts");
    QHash<QString, qint64> counts;
    for (const auto& [name, n] : subscriberTagCounts(session()))
        counts.insert(name, n);
    QMap<qint64, qint64> result;
    for (Tag& tag : get_all()) {
        const qint64 n = counts.value(TagText::key(tag.name()), 0);
        tag.set_usage_count(n);
        writeBack(session(), tag);
        result.insert(*tag.id, n);
    }
    logger()->info("Recalculated usage counts for {} tags", result.size());
    return result;
}

std::vector<Tag> TagRepository::populate_from_subscribers() {
    logger()->info("Populating tags from subscriber data");
    std::vector<Tag> created;
    for (const auto& [name, n] : subscriberTagCounts(session())) {
        if (name_exists(name))
            continue;
        Tag tag(name);
        tag.set_usage_count(n);
        insertRecord(session(), tag);
        created.push_back(std::move(tag));
    }
    logger()->info("Created {} new tags from subscriber data", created.size());
    return created;
}

qint64 TagRepository::count_subscribers_with(const QString& name) const {
    // The SQL narrows the rows by the part of the name SQLite folds as we do; each candidate's tags are then read
    // as every other road reads them, so the count is the one the segment rule and the tag filter find.
    const QString key = TagText::key(name);
    auto q = session().query("SELECT tags FROM subscribers WHERE tags IS NOT NULL AND vonnel_contains(tags, ?) = 1",
                             TagText::ascii_run(key));
    qint64 count = 0;
    while (q.next())
        for (const QString& tag : Subscriber::split_tags(q.toText(0)))
            if (TagText::key(tag) == key) {
                ++count;
                break;
            }
    return count;
}

bool TagRepository::in_step_with_subscribers() const {
    QHash<QString, qint64> listed;
    for (const Tag& tag : get_all())
        listed.insert(TagText::key(tag.name()), tag.usage_count());
    for (const auto& [name, n] : subscriberTagCounts(session())) {
        if (listed.value(name, -1) != n)
            return false;
        listed.remove(name);
    }
    // What is left nobody carries: it must show 0.
    for (auto it = listed.constBegin(); it != listed.constEnd(); ++it)
        if (it.value() != 0)
            return false;
    return true;
}

void TagRepository::keep_in_step(const QStringList& names) {
    QSet<QString> seen;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty() || seen.contains(TagText::key(name)))
            continue;
        seen.insert(TagText::key(name));
        const qint64 count = count_subscribers_with(name);
        try {
            std::optional<Tag> tag = find_by_name(name);
            if (!tag) {
                if (count == 0)
                    continue;
                tag = Tag(name);
                tag->set_usage_count(count);
                insertRecord(session(), *tag);
                logger()->info("Created tag '{}' carried by {} subscriber(s)", name, count);
                continue;
            }
            if (tag->usage_count() != count) {
                tag->set_usage_count(count);
                writeBack(session(), *tag);
            }
        } catch (const InvalidArgument& e) {
            logger()->warn("Subscriber tag '{}' cannot be a tag: {}", name, e.message());
        }
    }
}

QMap<qint64, qint64> TagRepository::refresh_from_subscribers() {
    for (const auto& [name, n] : subscriberTagCounts(session())) {
        if (name_exists(name))
            continue;
        try {
            Tag tag(name);
            insertRecord(session(), tag);
            logger()->info("Created tag '{}' found on subscribers", name);
        } catch (const InvalidArgument& e) {
            // A tags text written outside this program can carry a name no tag may have: it is left as it is.
            logger()->warn("Subscriber tag '{}' cannot be a tag: {}", name, e.message());
        }
    }
    return recalculate_all_usage_counts();
}

} // namespace vonnel
