/*
 * Tests the help feature from the bottom up: mapping widgets to help contexts, searching a folder
 * of Markdown files, looking up topics with a back and forward history, and the browser window on
 * top of it all. Many tests write a few small files to a temporary folder, build the class under
 * test on that path and compare exact texts, counts and scores. The browser tests drive HelpSystem
 * and the window together, since the window follows the topics that HelpSystem shows. One test
 * runs on the project's real guide instead, so changes to the guide's topics or headings can make
 * it fail.
 */
#include "models/database.h"
#include "vonnel_paths.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/dialogs/add_subscriber_dialog.h"
#include "ui/help/context_mapper.h"
#include "ui/help/help_browser.h"
#include "ui/help/help_paths.h"
#include "ui/help/help_search_engine.h"
#include "ui/help/help_system.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

using namespace vonnel;

namespace fixture {
// Stand-ins that bear the class names of the mapper's table.
class AnalyticsDashboard : public QWidget {
    Q_OBJECT
};
// Has no mapping of its own, so a lookup must climb to the base class. Q_OBJECT gives it a class
// name of its own in the meta-object. That name carries the prefix fixture::, yet the mapping test
// registers plain "OwnDashboard", so the mapper has to match the unqualified name.
class OwnDashboard : public AnalyticsDashboard {
    Q_OBJECT
};
} // namespace fixture

namespace {

void writeFile(const QString& path, const QString& text) {
    // QFile::open creates a file but not its folders, so names such as "features/scheduling.md"
    // need the parent made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The bytes reach the disk at the latest when f is destroyed on return, so a caller can read
    // the file straight after the call.
    f.write(text.toUtf8());
}

// A small guide folder with the files the topic map names.
struct GuideFolder {
    // Deletes the folder when the GuideFolder goes out of scope, so the tests declare it before
    // the HelpSystem or engine that reads from it.
    QTemporaryDir dir;
    GuideFolder() {
        writeFile(file("quick-start.md"), QStringLiteral("# Quick Start Guide\nStart here.\n"));
        writeFile(file("faq.md"), QStringLiteral("# FAQ\nQuestions.\n"));
        writeFile(file("features/scheduling.md"), QStringLiteral("# Scheduling\nSend later.\n"));
        writeFile(file("whats-new.md"), QStringLiteral("# New\nNotes.\n"));
        // The only file here holding both words of the query "scheduling note", and it lies in a
        // sub-folder. topicContent relies on both facts.
        writeFile(file("other/deep.md"), QStringLiteral("# Deep\nA scheduling note.\n"));
    }
    QString path() const { return dir.path(); }
    QString file(const char* rel) const { return dir.filePath(QString::fromLatin1(rel)); }
};

// Reduces contexts to their ids but keeps their order, so one comparison checks which contexts
// matched and in what sequence.
std::vector<QString> ids(const std::vector<HelpContext>& contexts) {
    std::vector<QString> out;
    for (const HelpContext& c : contexts)
        out.push_back(c.context_id);
    return out;
}

} // namespace

// QtTest runs a private slot as a test, and runs it once per row when a slot of the same name
// ending in _data exists. The names and types in QFETCH must agree with the addColumn calls. A
// failing QCOMPARE or QVERIFY returns from the slot, which is why later lines may index or
// dereference what an earlier line checked.
class TestHelpSystem : public QObject {
    Q_OBJECT
private slots:
    // ---- context mapper ----

    void mapperDefaults() {
        ContextMapper mapper;
        // The number of built-in contexts is fixed here and again in the keyword test, so adding a
        // default context means changing both places.
        QCOMPARE(int(mapper.contexts().size()), 24);
        QCOMPARE(mapper.contexts().front().context_id, QStringLiteral("main_window"));
        QCOMPARE(mapper.contexts().back().context_id, QStringLiteral("faq"));
        const QSet<QString> topics = mapper.get_all_topic_ids();
        // Several contexts share a topic: 24 contexts lead to 12 topics. The loop below then
        // demands a file name for each topic, so a new topic must also enter HelpSystem's file
        // map.
        QCOMPARE(topics.size(), 12);
        for (const QString& t : topics)
            QVERIFY2(!HelpSystem::mapped_file(t).isEmpty(), qPrintable(t));
        // A copy: changing it changes nothing.
        auto copy = mapper.contexts();
        copy.clear();
        QCOMPARE(int(mapper.contexts().size()), 24);
    }

    void mapperFindsContextsForWidgets() {
        ContextMapper mapper;
        // Declared before the session and the dialog, so it is destroyed after both of them.
        test::TempDatabase db;
        auto session = db.session();
        AddSubscriberDialog add(*session);
        QCOMPARE(mapper.get_context_for_widget(&add)->context_id, QStringLiteral("add_subscriber"));
        QCOMPARE(mapper.get_context_for_widget(&add)->topic_id, QStringLiteral("subscriber-management"));

        // Expects the context of the base class AnalyticsDashboard, found by walking up from
        // OwnDashboard.
        fixture::OwnDashboard dashboard;
        QCOMPARE(mapper.get_context_for_widget(&dashboard)->context_id, QStringLiteral("analytics_dashboard"));

        QWidget plain;
        QVERIFY(!mapper.get_context_for_widget(&plain));
        // With no mapped class to go by, the object name serves as a context id. A name that
        // matches no context leaves the result empty, as the next step checks.
        plain.setObjectName(QStringLiteral("faq"));
        QCOMPARE(mapper.get_context_for_widget(&plain)->context_id, QStringLiteral("faq"));
        plain.setObjectName(QStringLiteral("not_a_context"));
        QVERIFY(!mapper.get_context_for_widget(&plain));

        // The own class's mapping decides, even when it names nothing registered.
        mapper.register_widget_mapping(QStringLiteral("OwnDashboard"), QStringLiteral("unregistered"));
        QVERIFY(!mapper.get_context_for_widget(&dashboard));
    }

    void mapperKeywordsAndReplacement() {
        ContextMapper mapper;
        // The upper-case query shows that case is ignored. The order of the three hits is part of
        // the check.
        QCOMPARE(ids(mapper.get_context_by_keyword(QStringLiteral("CSV"))),
                 (std::vector<QString>{QStringLiteral("import_dialog"), QStringLiteral("export_dialog"),
                                       QStringLiteral("column_mapping")}));
        QVERIFY(mapper.get_context(QStringLiteral("faq"))->matches_keywords(QStringLiteral("frequent questions")));
        QVERIFY(mapper.get_context(QStringLiteral("subscriber_list"))->matches_keywords(QStringLiteral("sub")));
        // An empty keyword filters nothing out and returns the whole table.
        QCOMPARE(int(mapper.get_context_by_keyword(QString()).size()), 24);

        // Reuses an id that is already registered and leaves the last three members empty.
        // Registering it must overwrite the old entry in place: the count stays 24 and the new
        // title turns up at index 2, where add_subscriber stood before.
        HelpContext replaced{
            QStringLiteral("add_subscriber"), QStringLiteral("faq"), QStringLiteral("New"), {}, {}, {}};
        mapper.register_context(replaced);
        QCOMPARE(int(mapper.contexts().size()), 24);
        QCOMPARE(mapper.contexts().at(2).title, QStringLiteral("New"));
        // The replacement has no keywords, so "add" must no longer put it first. The empty() test
        // comes first because front() on an empty vector is undefined.
        QVERIFY(mapper.get_context_by_keyword(QStringLiteral("add")).empty() ||
                ids(mapper.get_context_by_keyword(QStringLiteral("add"))).front() != QStringLiteral("add_subscriber"));
    }

    // ---- search engine ----

    void terms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("terms");
        // Terms come out in lower case, in reading order, and words of one letter are dropped.
        QTest::newRow("words") << QStringLiteral("Send a Campaign")
                               << QStringList{QStringLiteral("send"), QStringLiteral("campaign")};
        // A term is a whole word of at least two plain letters. "b3" is dropped altogether and not
        // cut down to its letter.
        QTest::newRow("one letter and digits") << QStringLiteral("a 12 b3 x") << QStringList{};
        // An underscore joins its neighbours into one word that is not all letters, so
        // "first_name" gives neither "first" nor "name".
        QTest::newRow("underscore") << QStringLiteral("first_name stays") << QStringList{QStringLiteral("stays")};
        // A hyphen, unlike an underscore, separates words. "x-ray" splits into "x", too short to
        // keep, and "ray".
        QTest::newRow("hyphen") << QStringLiteral("x-ray well-known")
                                << QStringList{QStringLiteral("ray"), QStringLiteral("well"), QStringLiteral("known")};
        // An accented letter rules out the whole word, so "café" does not leave a stump such as
        // "caf" in the index.
        QTest::newRow("accented") << QStringLiteral("café naïve plain") << QStringList{QStringLiteral("plain")};
        // The result is a list and not a set: a repeated word appears as often as it was written.
        QTest::newRow("repeated") << QStringLiteral("to to") << QStringList{QStringLiteral("to"), QStringLiteral("to")};
    }
    void terms() {
        QFETCH(QString, text);
        QFETCH(QStringList, terms);
        QCOMPARE(HelpSearchEngine::terms(text), terms);
    }

    // Every occurrence counts; a file under a tenth of the best is dropped, a tenth itself stays.
    void scoringByOccurrence_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("results");
        QTest::newRow("ten lines") << 10 << 2;
        QTest::newRow("eleven lines") << 11 << 1;
    }
    void scoringByOccurrence() {
        QFETCH(int, lines);
        QFETCH(int, results);
        QTemporaryDir dir;
        // Neither heading contains the query word, so no bonus disturbs the plain count of
        // occurrences.
        writeFile(dir.filePath(QStringLiteral("big.md")),
                  QStringLiteral("# Guide\n") + QStringLiteral("campaign text\n").repeated(lines));
        writeFile(dir.filePath(QStringLiteral("small.md")), QStringLiteral("# Small\nOne campaign here\n"));
        HelpSearchEngine engine(dir.path());
        const auto found = engine.search(QStringLiteral("campaign"));
        QCOMPARE(int(found.size()), results);
        QCOMPARE(found[0].topic_id, QStringLiteral("big"));
        // Scores are divided by the best one, so the first result has exactly 1.0.
        QCOMPARE(found[0].score, 1.0);
        if (results == 2) {
            QCOMPARE(found[1].topic_id, QStringLiteral("small"));
            QVERIFY(qFuzzyCompare(found[1].score, 0.1));
            QCOMPARE(found[1].snippet, QStringLiteral("One campaign here"));
            QCOMPARE(found[1].line_number, 2);
        }
    }

    void scoringBonuses() {
        QTemporaryDir dir;
        // The query stands in a second-level heading while the title is "Intro". This separates
        // the bonus for a heading from the extra 1.5 that only a match in the title earns.
        writeFile(dir.filePath(QStringLiteral("heading.md")), QStringLiteral("# Intro\n## Bulk Import\n"));
        writeFile(dir.filePath(QStringLiteral("titled.md")), QStringLiteral("# Bulk Import\nnothing\n"));
        writeFile(dir.filePath(QStringLiteral("plain.md")), QStringLiteral("# Plain\nbulk mail and an import\n"));
        HelpSearchEngine engine(dir.path());
        const auto found = engine.search(QStringLiteral("bulk import"));
        QCOMPARE(int(found.size()), 3);
        // titled: (1 + 2 + 1.5 + 1) per term = 11; heading: (1 + 2 + 1) per term = 8; plain: 1 per term = 2.
        QCOMPARE(found[0].topic_id, QStringLiteral("titled"));
        QCOMPARE(found[1].topic_id, QStringLiteral("heading"));
        // 8/11 is about 0.73. The snippet is the heading line that earned the bonus, without its
        // hash signs.
        QVERIFY(qFuzzyCompare(found[1].score, 8.0 / 11.0));
        QCOMPARE(found[1].snippet, QStringLiteral("Bulk Import"));
        QCOMPARE(found[1].line_number, 2);
        QVERIFY(qFuzzyCompare(found[2].score, 2.0 / 11.0));
        // No bonus anywhere: the first posting is the snippet.
        QCOMPARE(found[2].snippet, QStringLiteral("bulk mail and an import"));
        // The scores fall from 1.0 to about 0.18, so the range counts as sorted only because
        // operator< of SearchResult places the higher score first.
        QVERIFY(std::is_sorted(found.begin(), found.end()));
        // The second argument caps the number of results: one of the three remains.
        QCOMPARE(int(engine.search(QStringLiteral("bulk import"), 1).size()), 1);
    }

    void snippetsTitlesAndTopicIds() {
        QTemporaryDir dir;
        // The snippet is expected from the second line, with the heading, bold and code marks
        // removed. The topic id is plain "scheduling", without the folder name "features".
        writeFile(dir.filePath(QStringLiteral("features/scheduling.md")),
                  QStringLiteral("# Scheduling\n## **Scheduling** a `campaign`\n"));
        // Without a heading the title is made from the file name: "getting-started" becomes
        // "Getting Started".
        writeFile(dir.filePath(QStringLiteral("getting-started.md")), QStringLiteral("no heading, scheduling\n"));
        // Twenty repeats of eleven characters make a line of 220, which must be cut to 150 plus
        // three dots, hence the 153 below.
        writeFile(dir.filePath(QStringLiteral("long.md")),
                  QStringLiteral("# Long\n") + QStringLiteral("scheduling ").repeated(20) + QLatin1Char('\n'));
        HelpSearchEngine engine(dir.path());
        // The third argument turns off the one-tenth limit. By default getting-started.md would be
        // lost, as its single occurrence stands against at least twenty in long.md, a share of
        // 0.05 or less.
        const auto found = engine.search(QStringLiteral("scheduling"), 20, 0.0);
        QCOMPARE(int(found.size()), 3);
        QHash<QString, SearchResult> byTopic;
        for (const SearchResult& r : found)
            byTopic.insert(r.topic_id, r);
        // Checked first because operator[] on a QHash silently inserts an empty result for an
        // absent key.
        QVERIFY(byTopic.contains(QStringLiteral("scheduling")));
        QCOMPARE(byTopic[QStringLiteral("scheduling")].snippet, QStringLiteral("Scheduling a campaign"));
        QCOMPARE(byTopic[QStringLiteral("getting-started")].title, QStringLiteral("Getting Started"));
        const QString longSnippet = byTopic[QStringLiteral("long")].snippet;
        QCOMPARE(longSnippet.size(), 153);
        QVERIFY(longSnippet.endsWith(QLatin1String("...")));
        // The id is worked out from the two paths alone, as this test never writes other/deep.md.
        // Here the folder name does become part of the id.
        QCOMPARE(HelpSearchEngine::topic_id_for(dir.path(), dir.filePath(QStringLiteral("other/deep.md"))),
                 QStringLiteral("other-deep"));
    }

    void queriesWithoutTermsFindNothing_data() {
        QTest::addColumn<QString>("query");
        // The first four rows contain no usable term, so there is nothing to look up. "zebra" is a
        // proper term that none of the guide's files contain.
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("   ");
        QTest::newRow("one letter") << QStringLiteral("a");
        QTest::newRow("digits") << QStringLiteral("2024");
        QTest::newRow("unknown word") << QStringLiteral("zebra");
    }
    void queriesWithoutTermsFindNothing() {
        QFETCH(QString, query);
        GuideFolder guide;
        HelpSearchEngine engine(guide.path());
        QVERIFY(engine.search(query).empty());
    }

    void suggestionsAreTheFirstTenMetSorted() {
        QTemporaryDir dir;
        // The words run backwards to tell "first ten met" from "first ten in the alphabet". "sca"
        // would sort first but is the eleventh match, so it is left out, as is "scz". The ten
        // kept, "sck" down to "scb", are sorted afterwards.
        writeFile(dir.filePath(QStringLiteral("s.md")),
                  QStringLiteral("sck scj sci sch scg scf sce scd scc scb sca scz other\n"));
        HelpSearchEngine engine(dir.path());
        // One letter is too short a prefix, although twelve words would match it.
        QVERIFY(engine.get_suggestions(QStringLiteral("s")).isEmpty());
        QCOMPARE(
            engine.get_suggestions(QStringLiteral("SC")),
            (QStringList{QStringLiteral("scb"), QStringLiteral("scc"), QStringLiteral("scd"), QStringLiteral("sce"),
                         QStringLiteral("scf"), QStringLiteral("scg"), QStringLiteral("sch"), QStringLiteral("sci"),
                         QStringLiteral("scj"), QStringLiteral("sck")}));
    }

    void indexIsBuiltOnceUntilCleared() {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.md")), QStringLiteral("# A\nalpha\n"));
        HelpSearchEngine engine(dir.path());
        // The constructor does not read the folder; the first search builds the index.
        QVERIFY(!engine.is_indexed());
        QCOMPARE(int(engine.search(QStringLiteral("alpha")).size()), 1);
        QVERIFY(engine.is_indexed());
        // A file added after indexing stays unseen: the next search still finds one file, and two
        // only once clear_index() forces a rebuild.
        writeFile(dir.filePath(QStringLiteral("b.md")), QStringLiteral("# B\nalpha\n"));
        QCOMPARE(int(engine.search(QStringLiteral("alpha")).size()), 1);
        engine.clear_index();
        QCOMPARE(int(engine.search(QStringLiteral("alpha")).size()), 2);
    }

    void missingFolderWarnsOnEveryQuery() {
        test::LogCapture log;
        HelpSearchEngine engine(QStringLiteral("/nonexistent/help"));
        QVERIFY(engine.search(QStringLiteral("alpha")).empty());
        QVERIFY(engine.get_suggestions(QStringLiteral("al")).isEmpty());
        // A missing folder does not count as indexed, so each query tries again and logs its own
        // warning, two in all.
        QVERIFY(!engine.is_indexed());
        int warnings = 0;
        for (const QString& line : log.lines())
            warnings += line.contains(QLatin1String("Help content path does not exist: /nonexistent/help"));
        QCOMPARE(warnings, 2);
    }

    // ---- help system ----

    void topicContent() {
        GuideFolder guide;
        HelpSystem help(guide.path());
        // "index" is another id for the quick start page, and both must give the same text.
        QCOMPARE(help.get_topic_content(QStringLiteral("index")),
                 help.get_topic_content(QStringLiteral("quick-start")));
        QVERIFY(help.get_topic_content(QStringLiteral("index"))->startsWith(QLatin1String("# Quick Start Guide")));
        // The bare id leads to features/scheduling.md through the topic map.
        QVERIFY(help.get_topic_content(QStringLiteral("scheduling"))->contains(QLatin1String("Send later")));
        QVERIFY(!help.get_topic_content(QStringLiteral("analytics"))); // mapped, file missing
        QVERIFY(help.get_topic_content(QStringLiteral("whats-new"))->contains(QLatin1String("Notes")));
        QVERIFY(help.get_whats_new_content()->contains(QLatin1String("Notes")));
        // A search hit in another sub-folder names no file of its own.
        const auto found = help.search(QStringLiteral("scheduling note"));
        QCOMPARE(found.front().topic_id, QStringLiteral("other-deep"));
        QVERIFY(!help.get_topic_content(found.front().topic_id));
        // One more than the 12 topics the contexts use, so not every listed topic is reached by
        // context help.
        QCOMPARE(int(HelpSystem::get_available_topics().size()), 13);
    }

    // No topic id reads a file outside the help folder, however it is spelt.
    void topicIdsStayInsideTheFolder_data() {
        QTest::addColumn<QString>("topic");
        // Some of these rows name files that do exist. "../outside" and "other/deep" would open if
        // the id were simply joined to the folder path, and "linked" looks like an ordinary id
        // until the link is followed.
        QTest::newRow("parent folders") << QStringLiteral("../../etc/passwd");
        QTest::newRow("parent of the folder") << QStringLiteral("../outside");
        QTest::newRow("absolute") << QStringLiteral("/etc/passwd");
        QTest::newRow("through a sub-folder") << QStringLiteral("features/../../outside");
        QTest::newRow("sub-folder path") << QStringLiteral("other/deep");
        QTest::newRow("upper case") << QStringLiteral("FAQ");
        QTest::newRow("link to outside") << QStringLiteral("linked");
        QTest::newRow("empty") << QString();
    }
    void topicIdsStayInsideTheFolder() {
        QFETCH(QString, topic);
        QTemporaryDir root;
        // The help folder sits one level below the temporary root, so that outside.md is a real
        // file just beyond it.
        const QString helpDir = root.filePath(QStringLiteral("help"));
        writeFile(root.filePath(QStringLiteral("outside.md")), QStringLiteral("# Secret\n"));
        writeFile(helpDir + QStringLiteral("/other/deep.md"), QStringLiteral("# Deep\n"));
        writeFile(helpDir + QStringLiteral("/faq.md"), QStringLiteral("# FAQ\n"));
        QFile::link(root.filePath(QStringLiteral("outside.md")), helpDir + QStringLiteral("/linked.md"));
        HelpSystem help(helpDir);
        QVERIFY(!help.get_topic_content(topic));
        HelpBrowser browser(&help);
        // The window must treat such an id like any unknown topic.
        browser.show_topic(topic);
        QCOMPARE(browser.title_label()->text(), QStringLiteral("Topic Not Found"));
    }

    void historyKeepsTheLastFifty() {
        // The folder need not exist: history records the requested ids, whether or not a file
        // stands behind them.
        HelpSystem help(QStringLiteral("/nonexistent"));
        for (int i = 0; i < 51; ++i)
            help.show_topic(QStringLiteral("t%1").arg(i));
        // 51 topics, t0 to t50, exceed the limit by one. The oldest, t0, is dropped, so t1 comes
        // first and the position is the last index, 49.
        QCOMPARE(help.history().size(), 50);
        QCOMPARE(help.history_position(), 49);
        QCOMPARE(help.history().first(), QStringLiteral("t1"));
        help.show_topic(QStringLiteral("t50"));
        QCOMPARE(help.history().size(), 50); // the same topic twice in a row is one entry
    }

    void backForwardAndNewTopics() {
        HelpSystem help(QStringLiteral("/nonexistent"));
        // A spy only records signals sent after its creation, so it has to precede the first
        // show_topic().
        QSignalSpy requested(&help, &HelpSystem::help_requested);
        help.show_topic(QStringLiteral("a"));
        // At the oldest entry go_back() returns nothing and sends no signal, so the count below
        // stays at 1.
        QVERIFY(!help.go_back());
        QCOMPARE(requested.size(), 1);
        help.show_topic(QStringLiteral("b"));
        help.show_topic(QStringLiteral("c"));
        QCOMPARE(help.go_back(), QStringLiteral("b"));
        QCOMPARE(help.go_back(), QStringLiteral("a"));
        QVERIFY(help.can_go_forward());
        // Going back announces the topic with the same signal as a fresh request.
        QCOMPARE(requested.last().first().toString(), QStringLiteral("a"));
        // Showing a topic while standing on "a" discards the entries ahead of it, "b" and "c", so
        // nothing is left to go forward to.
        help.show_topic(QStringLiteral("d"));
        QCOMPARE(help.history(), (QStringList{QStringLiteral("a"), QStringLiteral("d")}));
        QVERIFY(!help.can_go_forward());
        QVERIFY(!help.go_forward());
        help.clear_history();
        // -1 marks an empty history, as 0 would point to a first entry.
        QCOMPARE(help.history_position(), -1);
        QVERIFY(!help.can_go_back());
    }

    void contextHelp() {
        HelpSystem help(QStringLiteral("/nonexistent"));
        QSignalSpy requested(&help, &HelpSystem::help_requested);
        test::LogCapture log;
        // An unknown context id is logged and then leads to the index page, so the user still gets
        // help.
        help.show_context_help(QStringLiteral("no_such_context"));
        QVERIFY(log.contains(QStringLiteral("No context found for ID: no_such_context")));
        QCOMPARE(requested.last().first().toString(), QStringLiteral("index"));
        help.show_context_help(QStringLiteral("schedule_dialog"));
        QCOMPARE(requested.last().first().toString(), QStringLiteral("scheduling"));
        QCOMPARE(help.current_context()->context_id, QStringLiteral("schedule_dialog"));
        fixture::OwnDashboard dashboard;
        help.show_help_for_widget(&dashboard);
        QCOMPARE(requested.last().first().toString(), QStringLiteral("analytics"));
        // A widget without any context also ends at the index.
        QWidget plain;
        help.show_help_for_widget(&plain);
        QCOMPARE(requested.last().first().toString(), QStringLiteral("index"));
        // Context help uses the same history as show_topic(). "index" appears twice because only
        // neighbouring repeats are merged.
        QCOMPARE(help.history(), (QStringList{QStringLiteral("index"), QStringLiteral("scheduling"),
                                              QStringLiteral("analytics"), QStringLiteral("index")}));
    }

    // The program finds the guide files wherever it is started: the project's own folder when started there,
    // else the copy built into it; every topic has its file.
    void theProgramFindsTheGuideFiles_data() {
        QTest::addColumn<bool>("fromProject");
        QTest::newRow("project folder") << true;
        QTest::newRow("any other folder") << false;
    }
    void theProgramFindsTheGuideFiles() {
        QFETCH(bool, fromProject);
        QTemporaryDir elsewhere;
        // The working folder belongs to the whole process. It is switched only while HelpSystem is
        // constructed, which is when the guide folder must be chosen, and is put back before the
        // comparisons.
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(fromProject ? QStringLiteral(VONNEL_SOURCE_DIR) : elsewhere.path()));
        HelpSystem help;
        QDir::setCurrent(old);
        // canonicalFilePath() resolves links and returns an empty string for a path that does not
        // exist, so the built-in folder must really be present and its constant already be in
        // canonical form.
        QCOMPARE(QFileInfo(help.help_content_path()).canonicalFilePath(),
                 fromProject ? QFileInfo(QStringLiteral(VONNEL_SOURCE_DIR "/docs/user-guide")).canonicalFilePath()
                             : QString::fromLatin1(BUILT_IN_HELP_PATH));
        for (const auto& [topic, title] : HelpSystem::get_available_topics()) {
            const std::optional<QString> text = help.get_topic_content(topic);
            QVERIFY2(text, qPrintable(topic));
            // The title in the topic list must equal the first heading of the file, so the two
            // have to be changed together.
            QCOMPARE(HelpBrowser::first_heading(*text), title);
        }
        QVERIFY(help.get_whats_new_content());
        const std::vector<SearchResult> found = help.search(QStringLiteral("scheduling"));
        QVERIFY(!found.empty());
        QVERIFY(std::any_of(found.begin(), found.end(),
                            [](const SearchResult& r) { return r.topic_id == QLatin1String("scheduling"); }));
    }

    // ---- help browser ----

    void markdown_data() {
        // The second column holds only what stands between the body tags.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("body");
        QTest::newRow("headings") << QStringLiteral("# One\n## Two\n###### Six")
                                  << QStringLiteral("<h1>One</h1>\n<h2>Two</h2>\n<h6>Six</h6>");
        QTest::newRow("emphasis") << QStringLiteral("a **b** *c*")
                                  << QStringLiteral("<p>a <strong>b</strong> <em>c</em></p>");
        QTest::newRow("code") << QStringLiteral("use `x`") << QStringLiteral("<p>use <code>x</code></p>");
        QTest::newRow("fence") << QStringLiteral("```csv\na,b\n```")
                               << QStringLiteral("<pre><code class=\"csv\">a,b\n</code></pre>");
        // The heading rule also reaches into fenced text, and this row fixes that result.
        QTest::newRow("fence keeps headings alive")
            << QStringLiteral("```\n# x\n```") << QStringLiteral("<pre><code class=\"\"><h1>x</h1>\n</code></pre>");
        // The first row becomes header cells, and the line of dashes produces no row.
        QTest::newRow("table") << QStringLiteral("| A | B |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |")
                               << QStringLiteral(
                                      "<table>\n<tr><th>A</th><th>B</th></tr>\n<tr><td>1</td><td>2</td></tr>\n"
                                      "<tr><td>3</td><td>4</td></tr>\n</table>");
        // An indented item joins the same flat list, while a blank line closes the list and starts
        // another.
        QTest::newRow("two lists") << QStringLiteral("- a\n  - b\n\n- c")
                                   << QStringLiteral("<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n\n<ul>\n<li>c</li>\n</ul>");
        QTest::newRow("link") << QStringLiteral("see [site](https://example.org)")
                              << QStringLiteral("<p>see <a href=\"https://example.org\">site</a></p>");
        // A single line break stays within the paragraph. Any run of blank lines counts as one
        // break.
        QTest::newRow("paragraphs") << QStringLiteral("one\ntwo\n\n\nthree")
                                    << QStringLiteral("<p>one\ntwo</p>\n\n<p>three</p>");
        QTest::newRow("html escaped") << QStringLiteral("<script>x()</script> & <img src=x>")
                                      << QStringLiteral(
                                             "<p>&lt;script&gt;x()&lt;/script&gt; &amp; &lt;img src=x&gt;</p>");
        // The quote in the target becomes &quot;, so the href value does not end early and no
        // second attribute appears.
        QTest::newRow("link target cannot break out")
            << QStringLiteral("[a](x\" onclick=\"y)")
            << QStringLiteral("<a href=\"x&quot; onclick=&quot;y\">a</a>"); // begins with "<": no paragraph
    }
    void markdown() {
        QFETCH(QString, markdown);
        QFETCH(QString, body);
        const QString html = HelpBrowser::_markdown_to_html(markdown);
        // 6 is the length of the opening body tag, so start points just past it.
        const qsizetype start = html.indexOf(QLatin1String("<body>")) + 6;
        QCOMPARE(html.mid(start, html.indexOf(QLatin1String("</body>")) - start), body);
    }

    void browserShowsTopicsAndMissingOnes() {
        GuideFolder guide;
        HelpSystem help(guide.path());
        HelpBrowser browser(&help);
        QVERIFY(!browser.current_topic());
        // One row for each entry of get_available_topics().
        QCOMPARE(browser.topic_list()->count(), 13);
        QSignalSpy selected(&browser, &HelpBrowser::topic_selected);
        // The topics are requested from HelpSystem and not from the window, which has to follow
        // through the signal.
        help.show_topic(QStringLiteral("faq"));
        help.show_topic(QStringLiteral("scheduling"));
        QCOMPARE(browser.title_label()->text(), QStringLiteral("Scheduling"));
        QCOMPARE(browser.current_topic(), QStringLiteral("scheduling"));
        QVERIFY(browser.back_button()->isEnabled());
        QCOMPARE(selected.size(), 2);

        // A missing topic replaces title and text, and names the id as typed, escaped.
        browser.show_topic(QStringLiteral("<b>missing</b>"));
        QCOMPARE(browser.title_label()->text(), QStringLiteral("Topic Not Found"));
        QCOMPARE(browser.content_view()->toPlainText().simplified(),
                 QStringLiteral("The help topic \"<b>missing</b>\" was not found. Try using the search feature or "
                                "selecting a topic from the list."));
        // A failed lookup changes the page shown but not the current topic or the history, so Back
        // still works from "scheduling".
        QCOMPARE(browser.current_topic(), QStringLiteral("scheduling"));
        QVERIFY(browser.back_button()->isEnabled());

        // Home is not recorded: Back goes to the topic before the one shown.
        browser.home_button()->click();
        QCOMPARE(browser.title_label()->text(), QStringLiteral("Quick Start Guide"));
        browser.back_button()->click();
        QCOMPARE(browser.current_topic(), QStringLiteral("faq"));
        // Only "faq" and "scheduling" were recorded. Back went to the first of them, which leaves
        // one entry ahead and none behind.
        QVERIFY(browser.forward_button()->isEnabled());
        QVERIFY(!browser.back_button()->isEnabled());
    }

    void browserSearch() {
        GuideFolder guide;
        // Its word "short" occurs in no other guide file, so that search has exactly one hit.
        writeFile(guide.file("error-messages.md"), QStringLiteral("# Error Messages\nshort\n"));
        HelpSystem help(guide.path());
        HelpBrowser browser(&help);
        browser.show();
        // Children of a hidden window always report that they are not visible, so the visibility
        // checks mean something only once the window is up.
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QVERIFY(!browser.results_list()->isVisible());

        browser.search_field()->setText(QStringLiteral("zebra"));
        browser.search_button()->click();
        QCOMPARE(browser.results_label()->text(), QStringLiteral("Search Results (0)"));
        // The label counts the hits, 0, while the list holds one disabled row as a message that
        // cannot be chosen.
        QCOMPARE(browser.results_list()->count(), 1);
        QCOMPARE(browser.results_list()->item(0)->text(), QStringLiteral("No results found"));
        QVERIFY(!(browser.results_list()->item(0)->flags() & Qt::ItemIsEnabled));

        browser.search_field()->setText(QStringLiteral("short"));
        QTest::keyClick(browser.search_field(), Qt::Key_Return);
        QCOMPARE(browser.results_label()->text(), QStringLiteral("Search Results (1)"));
        // An entry is the title, a line break and the snippet. The dots are added even when the
        // snippet was not cut.
        QCOMPARE(browser.results_list()->item(0)->text(), QStringLiteral("Error Messages\nshort..."));
        // Item views take mouse events on their viewport, and visualItemRect() gives coordinates
        // relative to it.
        QTest::mouseClick(browser.results_list()->viewport(), Qt::LeftButton, {},
                          browser.results_list()->visualItemRect(browser.results_list()->item(0)).center());
        QCOMPARE(browser.current_topic(), QStringLiteral("error-messages"));

        // A blank query closes the results instead of reporting zero hits.
        browser.search_field()->setText(QStringLiteral("  "));
        browser.search_button()->click();
        QVERIFY(!browser.results_list()->isVisible());
        QVERIFY(!browser.results_label()->isVisible());

        QTest::keySequence(&browser, QKeySequence(QStringLiteral("Ctrl+F")));
        // The shortcut selects the text already in the field, here the two blanks, so typing
        // replaces it.
        QCOMPARE(browser.search_field()->selectedText(), QStringLiteral("  "));
        QVERIFY(browser.width() <= 1280 && browser.height() <= 800);
        QCOMPARE(test::overlapping_widgets(&browser), QStringList());
        // Gives the window a real page before the picture is taken.
        help.show_topic(QStringLiteral("scheduling"));
        test::save_screenshot(&browser, QStringLiteral("help_browser"));
        QTest::keyClick(&browser, Qt::Key_Escape);
        QVERIFY(!browser.isVisible());
    }
};

// Supplies a main() with a QApplication, which the widgets above need. The .moc file is included
// after it because classes with Q_OBJECT are declared in this source file and their generated code
// must see them.
QTEST_MAIN(TestHelpSystem)
#include "test_help_system.moc"
