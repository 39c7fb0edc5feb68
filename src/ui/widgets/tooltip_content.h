#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// The texts for one widget id.
struct TooltipContent {
    QString widget_id;
    QString short_text;
    QString long_text;
    QString example;
    QString help_topic;
    QStringList keywords;

    bool has_extended_help() const { return !long_text.isEmpty() || !help_topic.isEmpty(); }
    QString get_tooltip_text(bool extended = false) const;
};

} // namespace vonnel
