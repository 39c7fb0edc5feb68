#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// One place of the interface and the help topic it opens.
struct HelpContext {
    QString context_id;
    QString topic_id;
    QString title;
    QString description;
    QStringList keywords;
    std::optional<QString> parent_context;

    // True when a keyword is contained in the query or the query in a keyword, ignoring case.
    bool matches_keywords(const QString& query) const;
};

} // namespace vonnel
