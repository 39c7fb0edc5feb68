#pragma once

#include <QList>
#include <QString>

namespace vonnel {

// One link of an HTML body: where it goes (the href as written) and the words a reader sees on it.
struct LinkTarget {
    QString href;
    QString text;
};

// Every <a> with an href in html, in the order they stand.
QList<LinkTarget> link_targets(const QString& html);

// The texts of the links in html whose target is empty (href="" or blanks): buttons that would go nowhere.
QStringList dead_link_texts(const QString& html);

} // namespace vonnel
