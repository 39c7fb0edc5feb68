#pragma once

#include "utils/date_time.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

class Query;
class Subscriber;

// A subscriber read column by column from a row of BaseRepository<Subscriber>::selectSql(), so that evaluating
// a segment over every subscriber reads and converts only the columns its rules use.
class SubscriberRow {
public:
    explicit SubscriberRow(const Query& query) : m_query(query) {}

    std::optional<qint64> id() const;
    QString email() const;
    std::optional<QString> name() const;
    QStringList get_tags() const;
    bool consent_given() const;
    OptDateTime consent_date() const;
    OptDateTime created_at() const;
    OptDateTime updated_at() const;

    Subscriber toSubscriber() const;

private:
    const Query& m_query;
};

} // namespace vonnel
