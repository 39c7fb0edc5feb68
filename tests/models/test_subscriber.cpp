/*
 * Checks the subscriber record: normalising and validating the address, the consent flag and its
 * date, tags kept as one comma-separated text, and the printed and dictionary forms. Address and
 * tag-setting cases come from row tables; the other slots walk one object through a sequence in
 * which later checks depend on earlier calls. Consent tests install a fake clock first, because
 * the present is both the upper limit for a date and the value that give_consent stores.
 */
#include "models/subscriber.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}
// Empty parts are kept, so " |\t|" gives three entries: a space, a tab and an empty text. The
// all-blank tag row relies on that.
QStringList list(const char* joined) {
    return QString::fromUtf8(joined).split(QLatin1Char('|'));
}
} // namespace

class TestSubscriber : public QObject {
    Q_OBJECT
private slots:
    void emailValidation_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");  // empty when refused
        QTest::addColumn<QString>("message"); // empty when accepted

        QTest::newRow("trimmed and lower-cased") << s("  Foo.Bar@Example.COM \t") << s("foo.bar@example.com") << s("");
        QTest::newRow("no-break spaces trimmed") << s("\u00a0a@b.co\u00a0") << s("a@b.co") << s("");
        QTest::newRow("plus and hyphen") << s("first+news@mail-host.org") << s("first+news@mail-host.org") << s("");
        // The format check is lenient about the domain's tail: once there is a dot after the first
        // label, further dots may be doubled or come last.
        QTest::newRow("two dots after the first") << s("a@b.c..d") << s("a@b.c..d") << s("");
        QTest::newRow("trailing dot") << s("a@b.c.") << s("a@b.c.") << s("");
        QTest::newRow("single label domain")
            << s("user@localhost") << s("") << s("Invalid email format: user@localhost");
        QTest::newRow("apostrophe in domain") << s("a@o'neil.com") << s("") << s("Invalid email format: a@o'neil.com");
        QTest::newRow("underscore in domain")
            << s("a@my_host.com") << s("") << s("Invalid email format: a@my_host.com");
        QTest::newRow("blank inside") << s("a b@c.de") << s("") << s("Invalid email format: a b@c.de");
        QTest::newRow("message shows normalised") << s(" X@Y ") << s("") << s("Invalid email format: x@y");
        QTest::newRow("empty") << s("") << s("") << s("Email address is required");
        // Unlike the empty text above, blanks pass the "required" check, are trimmed to nothing
        // and then fail on format, so the message ends with an empty address.
        QTest::newRow("white space only") << s("   ") << s("") << s("Invalid email format: ");
        // The suffix "@example.com" has 12 characters, so 243 + 12 = 255 just fits and 244 + 12 =
        // 256 is one too many.
        QTest::newRow("255 characters") << QString(243, QLatin1Char('a')) + s("@example.com")
                                        << QString(243, QLatin1Char('a')) + s("@example.com") << s("");
        QTest::newRow("256 characters") << QString(244, QLatin1Char('a')) + s("@example.com") << s("")
                                        << s("Email address must be 255 characters or less");
        // This input breaks both rules, being too long and having no @ sign. The length message
        // must win.
        QTest::newRow("length before format")
            << QString(256, QLatin1Char('!')) << s("") << s("Email address must be 255 characters or less");
        // The raw input has 3 + 243 + 12 + 3 = 261 characters, but only the 255 left after
        // trimming count.
        QTest::newRow("length counted after trimming")
            << s("   ") + QString(243, QLatin1Char('a')) + s("@example.com   ")
            << QString(243, QLatin1Char('a')) + s("@example.com") << s("");
    }

    void emailValidation() {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        Subscriber sub(s("old@example.org"));
        if (message.isEmpty()) {
            sub.set_email(input);
            QCOMPARE(sub.email(), stored);
            return;
        }
        try {
            sub.set_email(input);
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(sub.email(), s("old@example.org"));
        // Construction runs the same validation, so a subscriber cannot start out with an address
        // the setter would refuse.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, Subscriber{input});
    }

    void consentDateMayNotLieAhead() {
        const DateTime now = DateTime::fromParts(2024, 3, 1, 12, 0, 0);
        test::FakeClock clock(now);
        Subscriber sub(s("a@b.co"));
        // The limit is inclusive: a date equal to the present is accepted, and one second later is
        // refused without disturbing the stored date.
        sub.set_consent_date(now);
        QCOMPARE(sub.consent_date(), OptDateTime(now));
        try {
            sub.set_consent_date(now.addSecs(1));
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Consent date cannot be in the future"));
        }
        QCOMPARE(sub.consent_date(), OptDateTime(now));
        sub.set_consent_date(std::nullopt);
        QVERIFY(!sub.consent_date());
    }

    void consentNeedsFlagAndDate() {
        test::FakeClock clock(DateTime::fromParts(2024, 3, 1, 12));
        Subscriber sub(s("a@b.co"));
        QVERIFY(!sub.has_consent());
        sub.set_consent_given(true);
        QVERIFY(!sub.has_consent()); // a flag without a date is no consent
        sub.give_consent();
        QVERIFY(sub.has_consent());
        const OptDateTime first = sub.consent_date();
        QCOMPARE(first, OptDateTime(DateTime::fromParts(2024, 3, 1, 12)));

        // Revoking clears the flag but keeps the date, so the time of the last consent can still
        // be read.
        sub.revoke_consent();
        QVERIFY(!sub.has_consent());
        QCOMPARE(sub.consent_date(), first);

        clock.advanceSecs(60);
        sub.give_consent();
        QVERIFY(sub.has_consent());
        // Consenting again replaces the old date with the current time, here 60 seconds after the
        // first, rather than keeping the earliest one.
        QCOMPARE(sub.consent_date(), OptDateTime(first->addSecs(60)));
    }

    void setTags_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("stored"); // "<absent>" for none
        QTest::newRow("trimmed, duplicates dropped") << list(" a|a |b") << s("a,b");
        QTest::newRow("case counts") << list("A|a") << s("A,a");
        QTest::newRow("first-seen order") << list("z|y|z|x") << s("z,y,x");
        QTest::newRow("empty list") << QStringList() << s("<absent>");
        QTest::newRow("all blank") << list(" |\t|") << s("<absent>");
    }

    void setTags() {
        QFETCH(QStringList, entries);
        QFETCH(QString, stored);
        Subscriber sub(s("a@b.co"));
        // Old text is stored first, so the "<absent>" rows show that a list without usable tags
        // clears the field to NULL instead of leaving it alone or storing "".
        sub.set_tags_text(s("old"));
        sub.set_tags(entries);
        QCOMPARE(sub.tags().value_or(s("<absent>")), stored);
    }

    // Reading tolerates untidy stored text: " x , ,y," gives x and y, with blanks trimmed and
    // empty pieces dropped. Absent and empty text both give an empty list.
    void getTagsSplitsStoredText() {
        Subscriber sub(s("a@b.co"));
        QCOMPARE(sub.get_tags(), QStringList());
        sub.set_tags_text(s(""));
        QCOMPARE(sub.get_tags(), QStringList());
        sub.set_tags_text(s(" x , ,y,"));
        QCOMPARE(sub.get_tags(), list("x|y"));
    }

    void addRemoveHasTagIgnoreCase() {
        Subscriber sub(s("a@b.co"));
        sub.set_tags(list("A|Volunteer"));
        // add_tag compares without case, so "a" is refused while "A" is present, whereas set_tags
        // keeps both spellings. Its result tells whether the tags changed.
        QVERIFY(!sub.add_tag(s("a")));
        QVERIFY(!sub.add_tag(s("   ")));
        QCOMPARE(*sub.tags(), s("A,Volunteer"));
        QVERIFY(sub.add_tag(s(" Donor ")));
        QCOMPARE(*sub.tags(), s("A,Volunteer,Donor"));
        QVERIFY(sub.has_tag(s(" volunteer ")));
        QVERIFY(!sub.has_tag(s("board")));

        sub.set_tags(list("a|A|b"));
        // One call removes every spelling of the tag: both "a" and "A" go and only "b" remains.
        QVERIFY(sub.remove_tag(s(" A ")));
        QCOMPARE(*sub.tags(), s("b"));
        QVERIFY(!sub.remove_tag(s("zzz")));
        QCOMPARE(*sub.tags(), s("b"));
        QVERIFY(sub.remove_tag(s("B")));
        // Removing the last tag leaves the field absent, not an empty text, in line with set_tags.
        QVERIFY(!sub.tags());
    }

    void stringForms() {
        Subscriber sub(s("a@b.co"));
        QCOMPARE(sub.str(), s("<Subscriber(id=None, email='a@b.co', consent_given=False)>"));
        QCOMPARE(sub.readable(), s("a@b.co"));
        sub.set_name(s(""));
        QCOMPARE(sub.readable(), s("a@b.co"));
        sub.set_name(s("Ada Lovelace"));
        sub.id = 4;
        sub.set_consent_given(true);
        QCOMPARE(sub.readable(), s("Ada Lovelace <a@b.co>"));
        QCOMPARE(sub.str(), s("<Subscriber(id=4, email='a@b.co', consent_given=True)>"));
    }

    void toDictFollowsColumnOrderWithIsoTimes() {
        Subscriber sub(s("a@b.co"));
        sub.set_consent_given(true);
        // The last argument is 60 microseconds, which must print as six digits, ".000060". The
        // created_at time below has none and prints without a fraction.
        sub.set_consent_date(DateTime::fromParts(2024, 1, 2, 3, 4, 5, 60));
        sub.id = 9;
        sub.created_at = DateTime::fromParts(2024, 1, 2, 3, 4, 5);
        const RecordDict d = sub.to_dict();
        QStringList keys;
        for (const auto& [k, v] : d)
            keys << k;
        // The record's own columns come first, then id and the two time stamps shared by records.
        QCOMPARE(keys, list("email|name|tags|consent_given|consent_date|id|created_at|updated_at"));
        QCOMPARE(dictValue(d, s("consent_date"))->toString(), s("2024-01-02T03:04:05.000060"));
        QCOMPARE(dictValue(d, s("created_at"))->toString(), s("2024-01-02T03:04:05"));
        // Unset fields keep their key and hold an invalid QVariant, so a reader has to test the
        // value, not whether the key exists.
        QVERIFY(!dictValue(d, s("updated_at"))->isValid());
        QVERIFY(!dictValue(d, s("name"))->isValid());
        QCOMPARE(dictValue(d, s("consent_given"))->toBool(), true);
    }
};

QTEST_GUILESS_MAIN(TestSubscriber)
#include "test_subscriber.moc"
