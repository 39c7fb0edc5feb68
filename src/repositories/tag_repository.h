#pragma once

#include <functional>

#include "models/tag.h"
#include "repositories/base_repository.h"

#include <QMap>
#include <optional>
#include <utility>
#include <vector>

namespace vonnel {

// The master list of tag names. Names are compared by the one tag rule (TagText::key), so the list holds one tag
// for what reads as one, although the table's own constraint tells bytes apart.
class TagRepository : public BaseRepository<Tag> {
public:
    explicit TagRepository(Session& session);

    std::optional<Tag> find_by_name(const QString& name) const;
    bool name_exists(const QString& name, std::optional<qint64> exclude_id = std::nullopt) const;
    // By name in binary order (capitals first); by_usage: highest count first, then by name.
    std::vector<Tag> get_all_sorted(bool by_usage = false) const;
    // "%" and "_" in the query act as wildcards.
    std::vector<Tag> search(const QString& query, std::optional<qint64> limit = std::nullopt) const;
    // Throws InvalidArgument "Tag with name '{name}' already exists" or the record's name and colour errors.
    Tag create_tag(const QString& name, std::optional<QString> description = std::nullopt,
                   std::optional<QString> color = std::nullopt);
    // The stored tag (created false) or a new one (created true); description and colour only for a new tag.
    std::pair<Tag, bool> get_or_create(const QString& name, std::optional<QString> description = std::nullopt,
                                       std::optional<QString> color = std::nullopt);
    // A negative count is stored as 0; nothing when no tag has the id.
    std::optional<Tag> update_usage_count(qint64 tag_id, qint64 count);
    // Tag id to its new count, worked out from the subscribers' tags texts.
    QMap<qint64, qint64> recalculate_all_usage_counts();
    // Creates a tag, spelt as first met, for every subscriber tag the master list lacks; returns those created.
    std::vector<Tag> populate_from_subscribers();
    // In one pass over the subscribers: the tags they carry and the list lacks join it, and every tag's count is
    // what the tag rule finds. Whether anything had to change. Uncommitted.
    bool bring_in_step();
    // Refresh Counts: bring_in_step(), then every tag's id with its count.
    QMap<qint64, qint64> refresh_from_subscribers();
    // Every road that writes subscriber tags calls this with the names it added or removed (compared ignoring
    // case): a name some subscriber carries gets a tag when it has none, and each named tag its count. Names
    // that cannot be tag names are passed over with a warning.
    void keep_in_step(const QStringList& names);
    // Gives the stored tag the name as typed, with its description and colour, and carries every subscriber's tag
    // of the old name to the new one (so the people go with it). A name that reads as another tag's merges the two:
    // that tag is dropped and its subscribers carry the new name too. The count is worked out again. Throws the
    // record's name and colour errors; nothing is written then. Uncommitted; progress, when given, hears the share
    // of the subscribers gone through (0 to 1).
    void rename(Tag& tag, const QString& name, std::optional<QString> description, std::optional<QString> color,
                const std::function<void(double)>& progress = {});
    // Subscribers carrying the tag, as the subscribers' tags are read everywhere (TagText), ignoring letter case.
    qint64 count_subscribers_with(const QString& name) const;
    // Whether the list holds every tag the subscribers carry, each with its count (and 0 for the others).
    bool in_step_with_subscribers() const;
};

} // namespace vonnel
