/*
 * Exercises the email template repository against a temporary database: validation on creation,
 * the category and flag filters, text search, name checks, switching templates on and off, and
 * cloning. Each test function builds its own Fixture, whose add helper creates templates in the
 * wanted state, and compares results by name or by the text of the error raised. The repository
 * leaves committing to its caller, which one test shows by watching through a second session. Log
 * lines are read from a LogCapture made before the call in question.
 */
#include "models/email_template.h"
#include "repositories/email_template_repository.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

// Declaration order matters: the repository refers to the session and the session comes from the
// database, and destruction runs in reverse.
struct Fixture {
    test::TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    EmailTemplateRepository repo{*s};

    // Creates a template with a fixed body and subject. Creation has no argument here for an
    // inactive template, so that state is reached by a second step.
    EmailTemplate add(const QString& name, TemplateCategory category, bool active = true, bool builtin = false,
                      std::optional<QString> description = std::nullopt) {
        EmailTemplate t = repo.create_template(name, category, QStringLiteral("<p>{{name}}</p>"), QStringLiteral("Hi"),
                                               std::move(description), std::nullopt, builtin);
        // Works by id on the stored row. The template returned was made before this step, so tests
        // that need the current flag query the repository.
        if (!active)
            repo.deactivate(*t.id);
        return t;
    }
};

using test::errorOf;
using test::names;

} // namespace

class TestEmailTemplateRepository : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void createTemplateValidatesAndLogs() {
        Fixture f;
        test::LogCapture logs;
        // The category is given as text here, while the helper passes the enum; both forms are
        // accepted. The blanks around the name are dropped, as the log line below shows.
        EmailTemplate t = f.repo.create_template(QStringLiteral("  Spring  "), QStringLiteral("appeal"),
                                                 QStringLiteral("<p>Give</p>"));
        QVERIFY(t.id.has_value());
        QVERIFY(logs.contains(
            QStringLiteral("vonnel_app.repositories.email_template - INFO - Created template: Spring (appeal)")));
        auto stored = f.repo.get_by_id(*t.id);
        QVERIFY(stored->is_active());
        QVERIFY(!stored->is_builtin());
        // No subject was passed. QString treats null and empty as equal, so this accepts either.
        QCOMPARE(stored->subject_template(), QString());

        // Category text must match exactly: "Newsletter" is refused although "newsletter" is
        // valid. The message lists the valid values in a fixed order.
        QCOMPARE(errorOf([&] {
                     f.repo.create_template(QStringLiteral("X"), QStringLiteral("Newsletter"), QStringLiteral("<p/>"));
                 }),
                 QStringLiteral("Invalid category: Newsletter. Valid values: ['newsletter', 'announcement', 'appeal', "
                                "'event', 'thank_you', 'welcome', 'update', 'alert']"));
        // A body of blanks counts as missing.
        QCOMPARE(errorOf([&] {
                     f.repo.create_template(QStringLiteral("X"), TemplateCategory::ALERT, QStringLiteral("  "));
                 }),
                 QStringLiteral("HTML body is required"));
        // Just "Spring" is stored; the two refused calls left no row.
        QCOMPARE(f.repo.count(), 1);
        // Names are unique across categories. This one collides because the first was stored
        // trimmed, as "Spring".
        QVERIFY_THROWS_EXCEPTION(
            IntegrityError,
            f.repo.create_template(QStringLiteral("Spring"), TemplateCategory::ALERT, QStringLiteral("<p/>")));
    }

    void categoryAndFlagQueries() {
        Fixture f;
        f.add(QStringLiteral("b-news"), TemplateCategory::NEWSLETTER);
        f.add(QStringLiteral("a-news"), TemplateCategory::NEWSLETTER, false);
        f.add(QStringLiteral("welcome"), TemplateCategory::WELCOME, true, true);
        f.add(QStringLiteral("alert"), TemplateCategory::ALERT, true, true);
        // Inactive templates are left out unless the second argument is false, so a-news appears
        // in the next check alone.
        QCOMPARE(names(f.repo.get_by_category(TemplateCategory::NEWSLETTER)), QStringList{QStringLiteral("b-news")});
        QCOMPARE(names(f.repo.get_by_category(QStringLiteral("newsletter"), false)),
                 (QStringList{QStringLiteral("a-news"), QStringLiteral("b-news")}));
        // Results are sorted by name, not by insertion: b-news was added first and comes second.
        QCOMPARE(names(f.repo.get_active()),
                 (QStringList{QStringLiteral("alert"), QStringLiteral("b-news"), QStringLiteral("welcome")}));
        QCOMPARE(names(f.repo.get_builtin()), (QStringList{QStringLiteral("alert"), QStringLiteral("welcome")}));
        // The custom list looks at the built-in flag alone, so the inactive a-news is in it.
        QCOMPARE(names(f.repo.get_custom()), (QStringList{QStringLiteral("a-news"), QStringLiteral("b-news")}));
        // Counts cover active templates: newsletter is 1 although two exist. Categories without an
        // active template have no entry.
        QCOMPARE(f.repo.get_categories_with_counts(),
                 (QMap<QString, qint64>{
                     {QStringLiteral("newsletter"), 1}, {QStringLiteral("welcome"), 1}, {QStringLiteral("alert"), 1}}));
        QVERIFY(f.repo.get_by_name(QStringLiteral("b-news")).has_value());
        QVERIFY(!f.repo.get_by_name(QStringLiteral("B-News")).has_value());
    }

    void searchActiveByNameOrDescription_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("category"); // empty: any
        QTest::addColumn<QStringList>("expected");
        // The inactive template also has "gala" in its description, so this row checks the active
        // filter along with case folding.
        QTest::newRow("description word, other case") << "GALA"
                                                      << "" << QStringList{QStringLiteral("Invite")};
        QTest::newRow("name") << "news"
                              << "" << QStringList{QStringLiteral("Monthly News")};
        QTest::newRow("inactive never") << "old"
                                        << "" << QStringList{};
        // Here a percent sign in the query works as a wildcard: "m%y" matches "Monthly".
        QTest::newRow("wildcard") << "m%y"
                                  << "" << QStringList{QStringLiteral("Monthly News")};
        // Both event templates contain an "i", and the inactive one must still be left out.
        QTest::newRow("category") << "i"
                                  << "event" << QStringList{QStringLiteral("Invite")};
        // The quote and comment marks are searched for as text. Were they read as SQL, the OR
        // would list every template.
        QTest::newRow("injection") << "') OR 1=1 --"
                                   << "" << QStringList{};
    }
    void searchActiveByNameOrDescription() {
        QFETCH(QString, query);
        QFETCH(QString, category);
        QFETCH(QStringList, expected);
        Fixture f;
        f.add(QStringLiteral("Invite"), TemplateCategory::EVENT, true, false, QStringLiteral("For the annual gala"));
        f.add(QStringLiteral("Monthly News"), TemplateCategory::NEWSLETTER);
        f.add(QStringLiteral("Old invite"), TemplateCategory::EVENT, false, false, QStringLiteral("gala 2019"));
        // An empty category column stands for the call without a category, so the argument's
        // default is exercised as well.
        const auto found =
            category.isEmpty() ? f.repo.search(query) : f.repo.search(query, std::optional<QString>(category));
        QCOMPARE(names(found), expected);
    }

    void nameExistsIsExact() {
        Fixture f;
        EmailTemplate t = f.add(QStringLiteral("Welcome"), TemplateCategory::WELCOME);
        QVERIFY(f.repo.name_exists(QStringLiteral("Welcome")));
        QVERIFY(!f.repo.name_exists(QStringLiteral("welcome")));
        // Passing a template's own id leaves it out of the check, so saving it under its unchanged
        // name is no conflict. Excluding another id, as in the next check, still reports the name
        // as taken.
        QVERIFY(!f.repo.name_exists(QStringLiteral("Welcome"), t.id));
        QVERIFY(f.repo.name_exists(QStringLiteral("Welcome"), *t.id + 1));
    }

    void deactivateIsCommittedByTheCaller() {
        Fixture f;
        EmailTemplate t = f.add(QStringLiteral("T"), TemplateCategory::UPDATE);
        // Puts the active template where the second session can see it; the checks below depend on
        // that starting point.
        f.s->commit();
        auto other = f.db.session();
        EmailTemplateRepository otherRepo(*other);
        test::LogCapture logs;
        QVERIFY(f.repo.deactivate(*t.id));
        QVERIFY(logs.contains(QStringLiteral("INFO - Deactivated template: T")));
        QVERIFY(f.repo.get_active().empty());
        // The first session sees its own change at once, while the other still finds the template
        // active until the commit.
        QCOMPARE(otherRepo.get_active().size(), size_t(1));
        f.s->commit();
        QVERIFY(otherRepo.get_active().empty());
        QVERIFY(f.repo.activate(*t.id));
        QVERIFY(logs.contains(QStringLiteral("INFO - Activated template: T")));
        // Read in the same session, so the activation shows without a commit.
        QCOMPARE(f.repo.get_active().size(), size_t(1));
        // An unknown id is reported by a false result, not by an exception.
        QVERIFY(!f.repo.deactivate(999));
        QVERIFY(!f.repo.activate(999));
    }

    void cloneMakesAnActiveCustomCopy() {
        Fixture f;
        // The source is inactive and built-in, the opposite of what the copy must be, so flags
        // merely carried over would fail the checks.
        EmailTemplate src =
            f.add(QStringLiteral("Built in"), TemplateCategory::THANK_YOU, false, true, QStringLiteral("desc"));
        test::LogCapture logs;
        EmailTemplate copy = f.repo.clone_template(*src.id, QStringLiteral("Mine"));
        QVERIFY(logs.contains(QStringLiteral("INFO - Cloned template %1 as 'Mine'").arg(*src.id)));
        auto stored = f.repo.get_by_id(*copy.id);
        QVERIFY(stored->is_active());
        QVERIFY(!stored->is_builtin());
        QCOMPARE(stored->html_body(), src.html_body());
        QCOMPARE(stored->category(), QStringLiteral("thank_you"));
        QCOMPARE(stored->description(), std::optional<QString>(QStringLiteral("desc")));
        // Unlike activate and deactivate, cloning an unknown id raises an error.
        QCOMPARE(errorOf([&] { f.repo.clone_template(42, QStringLiteral("x")); }),
                 QStringLiteral("Template not found: 42"));
        // A clone obeys the same unique name rule as a new template.
        QVERIFY_THROWS_EXCEPTION(IntegrityError, f.repo.clone_template(*src.id, QStringLiteral("Mine")));
    }
};

QTEST_GUILESS_MAIN(TestEmailTemplateRepository)
#include "test_email_template_repository.moc"
