// The main window over 100,000 subscribers, half of them named.
// Targets: constructed and shown with its first page and counts in under 1.5 s; each search keystroke
// refreshes the page (loader, model and page bar) in under 100 ms. Prints the figures; exits 1 on a miss.

#include "models/database.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "ui/main_window.h"
#include "ui/models/subscriber_table_model.h"
#include "ui/subscriber_list_view.h"
#include "utils/logging.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace vonnel;

namespace {

constexpr int SUBSCRIBERS = 100000;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void populate(Session& s) {
    static const char* const first[] = {"Anna", "Ben", "Clara", "David", "Eva", "Farid", "Grace", "Hugo"};
    const QString now = DateTime::now().addDays(-1).toDbString();
    for (int i = 0; i < SUBSCRIBERS; ++i) {
        const QString email =
            QStringLiteral("%1.%2@example.org").arg(QString::fromLatin1(first[i % 8]).toLower()).arg(i);
        std::optional<QString> name;
        if (i % 2 == 0)
            name = QStringLiteral("%1 Person%2").arg(QString::fromLatin1(first[(i / 2) % 8])).arg(i);
        const bool consent = i % 10 < 7;
        s.exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, updated_at) "
               "VALUES (?, ?, NULL, ?, ?, ?, ?)",
               email, name, consent, consent ? std::optional<QString>(now) : std::nullopt, now, now);
    }
    s.commit();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    {
        auto s = db.session();
        populate(*s);
    }
    get_settings_manager()->set_setup_complete(true);
    bool ok = true;

    const auto start = std::chrono::steady_clock::now();
    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 2;
    QCoreApplication::processEvents();
    const double shown = msSince(start);
    std::printf("window built and shown with first page and counts: %.1f ms (target 1500) [%s]\n", shown,
                qPrintable(window->count_label()->text()));
    ok &= shown < 1500.0;

    SubscriberListView* view = window->subscriber_view();
    const QString word = QStringLiteral("anna");
    for (int round = 0; round < 3; ++round) {
        std::vector<double> ms;
        for (int n = 1; n <= word.size(); ++n) {
            const auto t = std::chrono::steady_clock::now();
            view->load_page(0, word.left(n));
            ms.push_back(msSince(t));
        }
        // Also a narrow search and one that matches nothing.
        for (const QString& text : {QStringLiteral("person99"), QStringLiteral("zzzz")}) {
            const auto t = std::chrono::steady_clock::now();
            view->load_page(0, text);
            ms.push_back(msSince(t));
        }
        const double worst = *std::max_element(ms.begin(), ms.end());
        std::printf("search keystrokes round %d: worst %.1f ms (target 100); a=%.1f an=%.1f ann=%.1f anna=%.1f "
                    "person99=%.1f zzzz=%.1f\n",
                    round + 1, worst, ms[0], ms[1], ms[2], ms[3], ms[4], ms[5]);
        if (round > 0) // the first round warms the caches
            ok &= worst < 100.0;
    }
    view->load_page(0, word);
    std::printf("matches for \"anna\": %lld\n", static_cast<long long>(view->model()->total_count()));

    window->close();
    window.reset();
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
