// Start-up of the real program, as a user meets it: the built vonnel over 1,000,000 subscribers (set-up completed,
// so no wizard), against a bare main window with a 50-row table started the same way. Each is a process of its
// own, timed from the start of the process to its first painted frame (the programs print the monotonic clock
// then). Targets: the ratio of the medians of alternated runs at most 1.5, and at most 1.1 against an earlier build
// of the program when VONNEL_PREVIOUS_EXECUTABLE names one; the resident memory of the program idle
// after start under 150 MB (read from /proc, with its anonymous and file-backed parts). Exits 1 on a miss.

#include "bench_subscribers.h"
#include "bench_timing.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "ui/first_paint_report.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

using namespace vonnel;

namespace {

constexpr int SUBSCRIBERS = 1000000;
constexpr int RUNS = 9; // the first of each as warm-up

qint64 monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QProcessEnvironment childEnvironment(const QString& home, const QString& dbPath) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DATABASE_URL", "LOG_LEVEL", "VONNEL_EXIT_AFTER_MS", FirstPaintReport::ENV})
        env.remove(QString::fromLatin1(v));
    // On a display (scripts/bench runs under Xvfb) both programs meet the windowing system a user's would.
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("DB_PATH"), dbPath);
    return env;
}

// Milliseconds from starting the program to its first painted frame, or -1 when it reported none.
double toFirstPaint(const QString& program, QProcessEnvironment env, const QString& workDir) {
    env.insert(QString::fromLatin1(FirstPaintReport::ENV), QStringLiteral("1"));
    QProcess p;
    p.setProgram(program);
    p.setWorkingDirectory(workDir);
    p.setProcessEnvironment(env);
    const qint64 start = monotonicNs();
    p.start();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("first paint "))
            return double(line.mid(12).toLongLong() - start) / 1e6;
    std::fprintf(stderr, "%s reported no first paint:\n%s\n", qPrintable(program),
                 p.readAllStandardError().constData());
    return -1;
}

// The kB figures of /proc/PID/status by name.
std::map<QByteArray, double> memoryOf(qint64 pid) {
    std::map<QByteArray, double> out;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const int colon = int(line.indexOf(':'));
        if (colon > 0 && (line.startsWith("Rss") || line.startsWith("VmRSS") || line.startsWith("VmHWM")))
            out[line.left(colon)] = line.mid(colon + 1).trimmed().split(' ').first().toDouble();
    }
    return out;
}

// The program's memory some seconds after start, with nothing done in it; the process is then killed.
std::map<QByteArray, double> idleMemory(const QString& program, const QProcessEnvironment& env,
                                        const QString& workDir) {
    QProcess p;
    p.setProgram(program);
    p.setWorkingDirectory(workDir);
    p.setProcessEnvironment(env);
    p.start();
    if (!p.waitForStarted())
        return {};
    QThread::msleep(4000);
    auto figures = memoryOf(p.processId());
    p.kill();
    p.waitForFinished();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show up while the run goes on
    QTemporaryDir home;
    // The children's settings store: this process writes it, so it must look where they will.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    {
        const auto t = std::chrono::steady_clock::now();
        bench::populateSubscribers(db.path(), SUBSCRIBERS);
        std::printf("populated %d subscribers in %.0f ms\n", SUBSCRIBERS,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    get_settings_manager()->set_setup_complete(true);
    get_settings_manager()->sync();

    const QString vonnelApp = QStringLiteral(VONNEL_APP_EXECUTABLE);
    const QString bareApp = QStringLiteral(BARE_WINDOW_EXECUTABLE);
    const QProcessEnvironment env = childEnvironment(home.path(), db.path());
    const QString workDir = home.path();
    bool ok = true;

    const auto paired = bench::alternate(
        RUNS, [&] { return toFirstPaint(bareApp, env, workDir); },
        [&] { return toFirstPaint(vonnelApp, env, workDir); });
    if (!paired)
        return 2;
    const double ratio = paired->ratio();
    std::printf("process start to first paint: vonnel %.1f ms (worst %.1f), bare window with a 50-row table %.1f ms "
                "(worst %.1f); ratio %.2f (target <= 1.5) %s\n",
                paired->ours.median, paired->ours.worst, paired->reference.median, paired->reference.worst, ratio,
                ratio <= 1.5 ? "ok" : "MISSED");
    ok &= ratio <= 1.5;

    // Side by side with an earlier build of the program (VONNEL_PREVIOUS_EXECUTABLE, when given) on the same file:
    // this one paints its first frame no later than that one (a tenth of slack for the machine's noise).
    if (const QString previous = qEnvironmentVariable("VONNEL_PREVIOUS_EXECUTABLE"); !previous.isEmpty()) {
        const auto sideBySide = bench::alternate(
            RUNS, [&] { return toFirstPaint(previous, env, workDir); },
            [&] { return toFirstPaint(vonnelApp, env, workDir); });
        if (!sideBySide)
            return 2;
        std::printf("process start to first paint: vonnel %.1f ms (worst %.1f), previous build %.1f ms (worst %.1f); "
                    "ratio %.2f (target <= 1.1) %s\n",
                    sideBySide->ours.median, sideBySide->ours.worst, sideBySide->reference.median,
                    sideBySide->reference.worst, sideBySide->ratio(), sideBySide->ratio() <= 1.1 ? "ok" : "MISSED");
        ok &= sideBySide->ratio() <= 1.1;
    }

    auto report = [](const char* label, std::map<QByteArray, double> m) {
        std::printf("%s idle: VmRSS %.0f MB (RssAnon %.0f MB, RssFile %.0f MB, RssShmem %.0f MB), peak %.0f MB\n",
                    label, m["VmRSS"] / 1024, m["RssAnon"] / 1024, m["RssFile"] / 1024, m["RssShmem"] / 1024,
                    m["VmHWM"] / 1024);
        return m["VmRSS"] / 1024;
    };
    report("bare window", idleMemory(bareApp, env, workDir));
    const double idle = report("vonnel", idleMemory(vonnelApp, env, workDir));
    std::printf("resident memory of vonnel idle after start: %.0f MB (target < 150) %s\n", idle,
                idle > 0 && idle < 150 ? "ok" : "MISSED");
    ok &= idle > 0 && idle < 150;

    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
