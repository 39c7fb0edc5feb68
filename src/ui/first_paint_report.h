#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>

namespace vonnel {

// Measuring seam for start-up benchmarks: with VONNEL_REPORT_FIRST_PAINT=1 the window prints the monotonic clock
// ("first paint <ns>") once its first frame is painted, then closes. Header-only so that the bare reference window
// of the benchmark reports the same way.
class FirstPaintReport : public QObject {
public:
    static constexpr const char* ENV = "VONNEL_REPORT_FIRST_PAINT";

    static void armIfRequested(QWidget* window) {
        if (qEnvironmentVariableIntValue(ENV) == 1)
            window->installEventFilter(new FirstPaintReport(window));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_seen)
            return false;
        m_seen = true;
        // The window's paint event comes first; the zero timer fires once the whole frame is painted.
        auto* window = static_cast<QWidget*>(watched);
        QTimer::singleShot(0, window, [window] {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::printf("first paint %lld\n", static_cast<long long>(ns));
            std::fflush(stdout);
            window->close();
        });
        return false;
    }

private:
    explicit FirstPaintReport(QObject* parent) : QObject(parent) {}
    bool m_seen = false;
};

} // namespace vonnel
