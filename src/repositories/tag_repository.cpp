#include "repositories/tag_repository.h"

#include "models/subscriber.h"
#include "models/tag_text.h"
#include "utils/date_time.h"
#include "utils/invalid_argument.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace vonnel {

namespace {

// A name as a new tag shows it: compatibility forms (full-width letters, ligatures), which many fonts cannot draw,
// as the plain letters they stand for, in the letter case found.
QString displayForm(const QString& piece) {
    const QString plain = piece.trimmed().normalized(QString::NormalizationForm_KC);
    return TagText::is_tag(plain) ? plain : piece.trimmed();
}

struct CarriedTag {
    QString key;
    QString spelling; // as first met, in its display form
    qint64 subscribers = 0;
};

// Every tag of every subscriber that has tags, by its key, counted once a subscriber, in first-met order.
std::vector<CarriedTag> subscriberTagCounts(Session& session) {
    std::vector<CarriedTag> counts;
    QHash<QString, size_t> index;
    TagText::KeyReader reader;
    std::vector<size_t> own; // the row's tags, by their place in counts
    auto q = session.query("SELECT tags FROM subscribers WHERE tags IS NOT NULL AND tags <> ''");
    while (q.next()) {
        const QByteArray text = q.toBlob(0);
        own.clear();
        bool unmet = false;
        reader.any_key(text.data(), int(text.size()), [&](const QString& key) {
            const auto it = index.constFind(key);
            if (it == index.constEnd())
                unmet = true;
            else if (std::find(own.begin(), own.end(), *it) == own.end())
                own.push_back(*it); // a subscriber counts once per tag, however often its text spells it
            return false;
        });
        if (unmet) {
            // A tag met for the first time is listed as this text spells it.
            for (const QString& piece : TagText::tags_of(QString::fromUtf8(text))) {
                const QString key = TagText::key(piece);
                if (!index.contains(key)) {
                    index.insert(key, counts.size());
                    counts.push_back({key, displayForm(piece), 0});
                    own.push_back(counts.size() - 1);
                }
            }
        }
        for (size_t i : own)
            ++counts[i].subscribers;
    }
    return counts;
}

// The ids of the subscribers, in ranges of about `size` for a write over all of them that tells its progress.
std::vector<std::pair<qint64, qint64>> idRanges(Session& session, qint64 size) {
    std::vector<std::pair<qint64, qint64>> ranges;
    auto q = session.query("SELECT min(id), max(id) FROM subscribers");
    if (!q.next() || q.isNull(0))
        return ranges;
    for (qint64 from = q.toInt(0), last = q.toInt(1); from <= last; from += size)
        ranges.emplace_back(from, std::min(last, from + size - 1));
    return ranges;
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
        throw InvalidArgument(QStringLiteral("Tag with name '%1' already exists").arg(TagText::visible(name)));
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
    for (const CarriedTag& carried : subscriberTagCounts(session()))
        counts.insert(carried.key, carried.subscribers);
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
    for (const CarriedTag& carried : subscriberTagCounts(session())) {
        if (name_exists(carried.spelling))
            continue;
        Tag tag(carried.spelling);
        tag.set_usage_count(carried.subscribers);
        insertRecord(session(), tag);
        created.push_back(std::move(tag));
    }
    logger()->info("Created {} new tags from subscriber data", created.size());
    return created;
}

qint64 TagRepository::count_subscribers_with(const QString& name) const {
    // The count the segment rule and the tag filter find: the same rule, in one statement.
    return session().scalarInt("SELECT count(*) FROM subscribers WHERE vonnel_has_tag(tags, ?) = 1", name).value_or(0);
}

void TagRepository::rename(Tag& tag, const QString& name, std::optional<QString> description,
                           std::optional<QString> color, const std::function<void(double)>& progress) {
    Tag changed = tag; // a refused value leaves the loaded tag as it was
    changed.set_name(name);
    changed.set_description(std::move(description));
    changed.set_color(color);
    const QString newKey = TagText::key(changed.name());
    QStringList carriedNames{tag.name()};
    for (const Tag& other : get_all())
        if (other.id != tag.id && TagText::key(other.name()) == newKey) {
            carriedNames << other.name();
            delete_(other);
            logger()->info("Merged tag '{}' into '{}'", other.name(), changed.name());
        }
    if (carriedNames.size() > 1 || tag.name() != changed.name()) {
        // One statement rewrites every carrier's tags, a range of ids at a time so that the progress can be told.
        QStringList carried;
        for (const QString& n : carriedNames)
            carried << TagText::key(n);
        QStringList any;
        SqlParams params{toSql(changed.name()), toSql(carried.join(QChar(TagText::KEY_SEPARATOR))),
                         toSql(DateTime::now())};
        for (const QString& n : carriedNames) {
            any << QStringLiteral("vonnel_has_tag(tags, ?) = 1");
            params.push_back(toSql(n));
        }
        const std::string sql = "UPDATE subscribers SET tags = vonnel_retag(tags, ?, ?), updated_at = ? WHERE id "
                                "BETWEEN ? AND ? AND (" +
                                any.join(QStringLiteral(" OR ")).toStdString() + ")";
        const auto ranges = idRanges(session(), 50000);
        params.insert(params.begin() + 3, {SqlValue(), SqlValue()});
        for (size_t i = 0; i < ranges.size(); ++i) {
            params[3] = toSql(ranges[i].first);
            params[4] = toSql(ranges[i].second);
            session().execParams(sql.c_str(), params);
            if (progress)
                progress(double(i + 1) / double(ranges.size()));
        }
    }
    changed.set_usage_count(count_subscribers_with(changed.name()));
    writeBack(session(), changed);
    tag = changed;
}

bool TagRepository::in_step_with_subscribers() const {
    QHash<QString, qint64> listed;
    for (const Tag& tag : get_all())
        listed.insert(TagText::key(tag.name()), tag.usage_count());
    for (const CarriedTag& carried : subscriberTagCounts(session())) {
        if (listed.value(carried.key, -1) != carried.subscribers)
            return false;
        listed.remove(carried.key);
    }
    // What is left nobody carries: it must show 0.
    for (auto it = listed.constBegin(); it != listed.constEnd(); ++it)
        if (it.value() != 0)
            return false;
    return true;
}

void TagRepository::keep_in_step(const QStringList& names) {
    QSet<QString> seen;
    QStringList kept;
    for (const QString& raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty() || seen.contains(TagText::key(name)))
            continue;
        seen.insert(TagText::key(name));
        kept << name;
    }
    if (kept.isEmpty())
        return;
    // What count_subscribers_with finds for each, in one pass over the subscribers rather than one a name (after an
    // import, a pass is a good share of its time). A tag text is read once, however many carry it.
    QHash<QString, qint64> carriers;
    {
        constexpr qsizetype MAX_TEXTS = 4096; // texts whose keys are kept; beyond that each row reads its own
        QHash<QByteArray, QStringList> keysOfText; // by the text's UTF-8, as stored
        auto q = session().query("SELECT tags FROM subscribers WHERE tags IS NOT NULL AND tags <> ''");
        while (q.next()) {
            const QByteArray text = q.toBlob(0);
            auto it = keysOfText.constFind(text);
            QStringList own;
            if (it == keysOfText.constEnd()) {
                for (const QString& tag : TagText::tags_of(QString::fromUtf8(text)))
                    if (const QString key = TagText::key(tag); seen.contains(key) && !own.contains(key))
                        own << key;
                if (keysOfText.size() < MAX_TEXTS)
                    keysOfText.insert(text, own);
            } else {
                own = *it;
            }
            for (const QString& key : own)
                ++carriers[key];
        }
    }
    for (const QString& name : kept) {
        const qint64 count = carriers.value(TagText::key(name), 0);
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

bool TagRepository::bring_in_step() {
    const std::vector<CarriedTag> carried = subscriberTagCounts(session());
    QHash<QString, qint64> counts;
    for (const CarriedTag& c : carried)
        counts.insert(c.key, c.subscribers);
    bool changed = false;
    std::vector<Tag> listed = get_all();
    QSet<QString> listedKeys;
    for (Tag& tag : listed) {
        const QString key = TagText::key(tag.name());
        listedKeys.insert(key);
        const qint64 n = counts.value(key, 0);
        if (tag.usage_count() != n) {
            tag.set_usage_count(n);
            writeBack(session(), tag);
            changed = true;
        }
    }
    for (const CarriedTag& c : carried) {
        if (listedKeys.contains(c.key))
            continue;
        try {
            Tag tag(c.spelling);
            tag.set_usage_count(c.subscribers);
            insertRecord(session(), tag);
            listedKeys.insert(c.key);
            changed = true;
            logger()->info("Created tag '{}' found on subscribers", c.spelling);
        } catch (const InvalidArgument& e) {
            // A tags text written outside this program can carry a name no tag may have: it is left as it is.
            logger()->warn("Subscriber tag '{}' cannot be a tag: {}", c.spelling, e.message());
        }
    }
    return changed;
}

QMap<qint64, qint64> TagRepository::refresh_from_subscribers() {
    bring_in_step();
    QMap<qint64, qint64> result;
    for (const Tag& tag : get_all())
        result.insert(*tag.id, tag.usage_count());
    return result;
}

} // namespace vonnel
