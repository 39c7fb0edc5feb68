#pragma once

namespace vonnel {

// Kept by the tooltip manager and handed back; none of its operations reads it.
struct TooltipConfig {
    int delay_ms = 500;
    int visible_time_ms = 10000;
    bool show_help_icons = true;
    bool enable_whats_this = true;
    bool use_rich_tooltips = true;
};

} // namespace vonnel
