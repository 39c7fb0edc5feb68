#pragma once

namespace vonnel {

// Probabilities (0.0 to 1.0) of the simulator's draws, each conditional on the draws before it, and its pacing.
struct SimulationConfig {
    double delivery_rate = 0.95;
    double open_rate = 0.25;
    double click_rate = 0.1;
    double bounce_rate = 0.02;
    double spam_report_rate = 0.001;
    int event_delay_ms = 100; // pause after each row; 0 or less: none
    bool simulate_timing = false;
};

} // namespace vonnel
