// The user guide. Targets: the guide window opens (built, shown, contents filled) in under 300 ms; each search
// keystroke in under 50 ms; the PDF export in under 2 s. Prints the figures; exits 1 on a miss.

#include "bench_timing.h"
#include "ui/components/theme_manager.h"
#include "ui/help/help_dialog.h"
#include "utils/logging.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace vonnel;

namespace {

// Reads the monotonic clock, so a change of the system time during a run can't distort a figure,
// and keeps fractions of a millisecond.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    // Set before the first guide is built, so every figure below is taken at the same font size.
    get_theme_manager()->apply_font_size(16);
    bool ok = true;

    // Waiting for exposure is part of the measured time. A window that is not exposed prints a
    // note and still counts, with the whole wait in its figure.
    auto open = [] {
        auto guide = std::make_unique<HelpDialog>();
        guide->show();
        if (!QTest::qWaitForWindowExposed(guide.get()))
            std::printf("guide window not exposed\n");
        QCoreApplication::processEvents();
        return guide;
    };
    const auto start = std::chrono::steady_clock::now();
    auto guide = open();
    const double first = msSince(start);
    // The first guide stays open for the search and PDF parts. Each guide opened here is destroyed
    // before the lambda returns, so its teardown falls inside the measured call.
    const bench::Figure again = bench::measure([&open] { open(); }, 10);
    std::printf("guide opened: first %.1f ms, then median %.1f ms, worst %.1f ms (target 300)\n", first, again.median,
                again.worst);
    // Judged by the worst run, not the median; &= keeps an earlier miss while the later parts
    // still run.
    ok &= first < 300.0 && again.worst < 300.0;

    // What people type: words that occur early, late, with a typo, and one that never occurs.
    const QStringList queries = {QStringLiteral("smtp configuration"), QStringLiteral("keyboard"),
                                 QStringLiteral("unsubscribe_url"),    QStringLiteral("sendgird"),
                                 QStringLiteral("Ctrl+Shift+N"),       QStringLiteral("xylophone")};
    std::vector<double> ms;
    for (const QString& q : queries) {
        guide->search_box()->clear();
        // Types the query one character longer each time: "keyboard" gives "k", "ke" and so on, 8
        // samples. Events are processed before the time is taken, so updates queued by the change
        // count too.
        for (int n = 1; n <= q.size(); ++n) {
            const auto t = std::chrono::steady_clock::now();
            guide->search_box()->setText(q.left(n));
            QCoreApplication::processEvents();
            ms.push_back(msSince(t));
        }
    }
    const auto clearStart = std::chrono::steady_clock::now();
    guide->search_box()->clear(); // sets the whole guide again
    const double cleared = msSince(clearStart);
    // Sorting makes back() the slowest keystroke and the middle element the median: the six
    // queries give 70 samples, so index 35.
    std::sort(ms.begin(), ms.end());
    const double worst = std::max(ms.back(), cleared);
    std::printf("search keystrokes (%zu): median %.2f ms, worst %.2f ms, clearing %.1f ms (target 50)\n", ms.size(),
                ms[ms.size() / 2], ms.back(), cleared);
    ok &= worst < 50.0;

    QTemporaryDir dir;
    int n = 0;
    // The counter gives each call its own file name, from guide0.pdf on, so no export overwrites
    // an earlier one.
    const bench::Figure pdf = bench::measure(
        [&] {
            QString error;
            if (!guide->write_pdf(dir.filePath(QStringLiteral("guide%1.pdf").arg(n++)), &error))
                std::printf("PDF export failed: %s\n", qPrintable(error));
        },
        5);
    std::printf("PDF export: median %.1f ms, worst %.1f ms (target 2000)\n", pdf.median, pdf.worst);
    ok &= pdf.worst < 2000.0;

    // Widgets must be destroyed while the QApplication still exists.
    guide.reset();
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
