/*
 * Runs the same six texts through four setters of Campaign and EmailTemplate and expects every
 * setter to give the same verdict. A row names its setter by a text key, which the test looks up
 * in a table of set and get functions bound to its local records. A refusal must throw
 * InvalidArgument, keep the old value and carry the message that header_value_error gives. The
 * constructors are checked separately.
 */
#include "models/campaign.h"
#include "models/email_template.h"
#include "utils/header_text.h"
#include "utils/invalid_argument.h"

#include <QtTest>
#include <functional>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// The field name is put in front, giving for example "Subject must not contain line breaks, ...".
const QString REFUSED = u" must not contain line breaks, control characters or invisible formatting characters"_s;

// Every record setter a header value goes through, with the field name its refusal gives.
struct Road {
    QString field;
    // The functions placed here capture the test's local records by reference, so a Road must not
    // outlive them.
    std::function<void(const QString&)> set;
    std::function<QString()> get;
};

} // namespace

class TestHeaderValues : public QObject {
    Q_OBJECT
private slots:
    // Text a reader would see other than it is refused where it is set, with the one rule's message, and the
    // value before stays; the joiners that scripts need are taken.
    void headerValuesAreCheckedWhereTheyAreSet_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        // Four setters times six texts make 24 rows; a new setter needs its key here and an entry
        // under the same key in the test's table.
        for (const char* road : {"campaign subject", "campaign from name", "campaign from email", "template subject"}) {
            // After U+202E the text is shown right to left, so "gnp.exe" would read as "exe.png".
            QTest::addRow("%s: right-to-left override", road) << road << u"Invoice \u202Egnp.exe"_s << false;
            QTest::addRow("%s: zero-width space", road) << road << u"News\u200Bletter"_s << false;
            // Written unchanged into a mail header, the part after the line feed would start a
            // header line of its own.
            QTest::addRow("%s: line feed", road) << road << u"Hello\nBcc: x@example.org"_s << false;
            QTest::addRow("%s: byte order mark", road) << road << u"\uFEFFHello"_s << false;
            // U+200D is invisible too, but it joins the two emoji into a single picture, so
            // refusing it would damage ordinary text.
            QTest::addRow("%s: zero-width joiner", road) << road << u"Team \U0001F469\u200D\U0001F4BB"_s << true;
            // This row also goes to the from email setter, so that setter is expected to take text
            // that is not an address.
            QTest::addRow("%s: plain", road) << road << u"Spring news"_s << true;
        }
    }
    void headerValuesAreCheckedWhereTheyAreSet() {
        QFETCH(QString, road);
        QFETCH(QString, value);
        QFETCH(bool, taken);
        // Each field starts with a valid value, so that a refusal has something to preserve.
        Campaign campaign(u"C"_s, u"Before"_s, u"Body"_s);
        campaign.set_from_name(u"Before"_s);
        campaign.set_from_email(u"before@example.org"_s);
        EmailTemplate templ(u"T"_s, TemplateCategory::NEWSLETTER, u"<p>x</p>"_s, u"Before"_s);
        const QHash<QString, Road> roads = {
            {u"campaign subject"_s,
             {u"Subject"_s, [&](const QString& v) { campaign.set_subject(v); }, [&] { return campaign.subject(); }}},
            {u"campaign from name"_s,
             {u"From Name"_s, [&](const QString& v) { campaign.set_from_name(v); },
              [&] { return campaign.from_name().value_or(QString()); }}},
            {u"campaign from email"_s,
             {u"From Email"_s, [&](const QString& v) { campaign.set_from_email(v); },
              [&] { return campaign.from_email().value_or(QString()); }}},
            {u"template subject"_s,
             {u"Subject"_s, [&](const QString& v) { templ.set_subject_template(v); },
              [&] { return templ.subject_template(); }}},
        };
        // The lookup returns a copy, which this reference keeps alive until the end of the test. A
        // key missing from the table would give empty functions, and calling one throws.
        const Road& r = roads.value(road);
        const QString before = r.get();
        try {
            r.set(value);
            // Reached only when the setter did not throw, so a row that expects a refusal fails
            // here.
            QVERIFY2(taken, "the value was taken");
            QCOMPARE(r.get(), value);
        } catch (const InvalidArgument& e) {
            QVERIFY2(!taken, qPrintable(e.message()));
            QCOMPARE(e.message(), r.field + REFUSED);
            QCOMPARE(r.get(), before);
            QCOMPARE(header_value_error(r.field, value).value_or(QString()), e.message());
        }
    }

    // The constructors go through the same setters.
    void aNewRecordMadeWithABadSubjectIsRefused() {
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, Campaign(u"C"_s, u"A\u202Eb"_s, u"Body"_s));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument,
                                 EmailTemplate(u"T"_s, TemplateCategory::NEWSLETTER, u"<p>x</p>"_s, u"A\u200Bb"_s));
    }
};

QTEST_APPLESS_MAIN(TestHeaderValues)
#include "test_header_values.moc"
