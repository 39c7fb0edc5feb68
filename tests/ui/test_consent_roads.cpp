/*
 * Checks that the parts of the program that read a subscriber's consent agree on it: list, counts,
 * filters, segment rules, exports, CSV import and send queue. A subscriber consents only when the
 * flag is set and a date is present. Before a test runs, a new database is filled with one
 * subscriber per flag and date combination. Each test then collects the addresses one feature
 * treats as consenting and compares them with the same two expected lists, so a feature that
 * looked at the flag alone would show up through bob.
 */
#include "models/segment.h"
#include "repositories/subscriber_repository.h"
#include "services/batch_queue.h"
#include "services/csv_reader.h"
#include "services/data_export.h"
#include "services/segmentation/segment_engine.h"
#include "services/segmentation/segment_repository.h"
#include "services/subscriber_export_service.h"
#include "services/subscriber_importer.h"
#include "support/temp_database.h"
#include "ui/dialogs/export_worker.h"
#include "ui/models/subscriber_table_model.h"

#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// The four ways the flag and the date can stand; only the first is consent.
struct ConsentState {
    QString email;
    bool given;
    OptDateTime date;
};
const DateTime OPT_IN = DateTime::fromParts(2024, 3, 4, 5, 6, 7);
const std::vector<ConsentState> CONSENT_STATES{
    {u"ann@example.org"_s, true, OPT_IN},
    {u"bob@example.org"_s, true, std::nullopt}, // a flag without its date: the list shows ✗
    {u"cy@example.org"_s, false, OPT_IN},       // revoked: the date stays
    {u"di@example.org"_s, false, std::nullopt},
};
// These two lists split CONSENT_STATES between them, so a new state must be added to one of them.
// Keep both in alphabetical order, because the helpers sort what they find before it is compared.
const QStringList CONSENTING{u"ann@example.org"_s};
const QStringList NOT_CONSENTING{u"bob@example.org"_s, u"cy@example.org"_s, u"di@example.org"_s};

QStringList emails(const std::vector<Subscriber>& subscribers) {
    QStringList out;
    for (const Subscriber& s : subscribers)
        out << s.email();
    out.sort();
    return out;
}

// Every id must exist, as the lookup result is dereferenced unchecked. An id returned twice yields
// its address twice, so duplicates fail the comparison too.
QStringList emailsOf(Session& session, const std::vector<qint64>& ids) {
    QStringList out;
    for (qint64 id : ids)
        out << SubscriberRepository(session).get_by_id(id)->email();
    out.sort();
    return out;
}

// A file that can't be opened gives an empty list, which the caller notices through its row count.
// Rows without fields are dropped so that they don't add to that count.
QList<QStringList> readCsv(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QStringList> rows;
    for (const QStringList& r : CsvReader::read_all(QString::fromUtf8(f.readAll())))
        if (!r.isEmpty())
            rows << r;
    return rows;
}

} // namespace

class TestConsentRoads : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    // Declared after m_db so that it is destroyed first, the same order cleanup() follows: the
    // session goes before the database it came from.
    std::unique_ptr<Session> m_session;

private slots:
    // Qt Test calls this before every test function and again for every data row, so each of the
    // five segmentRule rows starts from its own database.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_session = m_db->session();
        SubscriberRepository repo(*m_session);
        for (const ConsentState& h : CONSENT_STATES) {
            Subscriber s(h.email);
            s.set_consent_given(h.given);
            s.set_consent_date(h.date);
            repo.create(s);
        }
        // Committed because DataExport::export_all is handed no session and so can't be relied on
        // to see pending rows of this one.
        m_session->commit();
    }
    void cleanup() {
        m_session.reset();
        m_db.reset();
    }

    // List, filters and counts: the ✓ of the list is the consent every count and filter finds.
    void listFiltersAndCounts() {
        SubscriberRepository repo(*m_session);
        std::vector<SubscriberData> rows;
        for (const Subscriber& s : repo.get_all())
            rows.push_back(
                {*s.id, s.email(), s.name(), s.consent_given(), s.consent_date(), s.created_at, s.updated_at});
        SubscriberTableModel model;
        model.set_subscribers(rows, qint64(rows.size()));
        // Reads the text the model displays, not the rows passed in, so the model's own consent
        // decision is what gets tested. Addresses stay in row order here, which is enough while
        // only one is expected.
        QStringList ticked;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.index(r, int(SubscriberColumn::CONSENT)).data().toString() == u"\u2713"_s)
                ticked << model.index(r, int(SubscriberColumn::EMAIL)).data().toString();
        QCOMPARE(ticked, CONSENTING);
        QCOMPARE(repo.count_consented(), qint64(CONSENTING.size()));
        QCOMPARE(emails(repo.get_consented_subscribers()), CONSENTING);
        QCOMPARE(emails(repo.get_unconsented_subscribers()), NOT_CONSENTING);
    }

    // The segment rule "Has Consent" (consent_given) in both of its evaluations, the rule engine's and the SQL one.
    void segmentRule_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("expected");
        // is_true and is_false take no operand, hence the invalid QVariant.
        QTest::newRow("is true") << u"is_true"_s << QVariant() << CONSENTING;
        QTest::newRow("is false") << u"is_false"_s << QVariant() << NOT_CONSENTING;
        QTest::newRow("equals true") << u"equals"_s << QVariant(true) << CONSENTING;
        // Negative rules must return the full complement. Comparing the stored flag with false
        // would find only cy and di; bob, flagged but undated, has to be there as well.
        QTest::newRow("equals false") << u"equals"_s << QVariant(false) << NOT_CONSENTING;
        QTest::newRow("not equals true") << u"not_equals"_s << QVariant(true) << NOT_CONSENTING;
    }
    void segmentRule() {
        QFETCH(QString, op);
        QFETCH(QVariant, value);
        QFETCH(QStringList, expected);
        Segment segment(u"s"_s, std::nullopt, SegmentCombineOperator::AND);
        // The segment is never stored; the id only has to match the one given to its rule.
        segment.id = -1;
        segment.set_rules(
            {SegmentRule(-1, SegmentField::CONSENT_GIVEN, *enumFromString<SegmentOperator>(op), value, 0)});
        SegmentEngine engine(*m_session);
        QCOMPARE(emails(engine.get_matching_subscribers(segment)), expected);
        QCOMPARE(engine.count_matching_subscribers(segment), qint64(expected.size()));
        const SqlCondition query = engine.build_simple_query(segment);
        // The temporary std::string lives until the end of the full expression, so the pointer is
        // valid during list(). Keeping c_str() in a variable first would leave it dangling.
        QCOMPARE(emails(BaseRepository<Subscriber>(*m_session).list(query.sql.toStdString().c_str(), query.params)),
                 expected);
    }

    // The subscriber CSV export, the service export and Export All Data write consent as the list shows it; the
    // Export All Data file read back with its columns mapped gives the same consent.
    void exportsAndTheirReimport() {
        SubscriberRepository repo(*m_session);
        ExportWorker worker(QString(), {ExportField::EMAIL, ExportField::CONSENT_STATUS}, ExportFilter::ALL,
                            QLatin1Char(','), u"utf-8"_s, true, std::nullopt);
        QStringList yes, serviceYes;
        for (const Subscriber& s : repo.get_all()) {
            // Index 1 is CONSENT_STATUS, second in the worker's field list. The spelling differs
            // by export: "yes" here, "Yes" from the service, "True" in the full export.
            if (worker._build_row(s).value(1) == u"yes"_s)
                yes << s.email();
            SubscriberRecord record{s.email(), QString(), {}, s.consent_given(), s.consent_date()};
            if (SubscriberExportService()._format_row(record).value(3) == u"Yes"_s)
                serviceYes << s.email();
        }
        QCOMPARE(yes, CONSENTING);
        QCOMPARE(serviceYes, CONSENTING);

        QTemporaryDir dir;
        const auto exported = DataExport::export_all(dir.path(), u"20250101_000000"_s);
        QVERIFY2(exported.ok, qPrintable(exported.error));
        const QList<QStringList> rows = readCsv(dir.filePath(u"subscribers_20250101_000000.csv"_s));
        // Four subscribers plus the header make five rows. QCOMPARE returns from the test on a
        // mismatch, so rows.first() below is never reached with an empty list.
        QCOMPARE(rows.size(), qsizetype(CONSENT_STATES.size() + 1));
        const QStringList header = rows.first();
        const int email = int(header.indexOf(u"email"_s)), given = int(header.indexOf(u"consent_given"_s));
        const int date = int(header.indexOf(u"consent_date"_s));
        QStringList writtenTrue;
        // Bob's stored flag is true, yet his row must not say True, since the file carries consent
        // and not the bare flag.
        for (const QStringList& r : rows.mid(1))
            if (r.value(given) == u"True"_s)
                writtenTrue << r.value(email);
        QCOMPARE(writtenTrue, CONSENTING);

        // A second, empty database makes sure that the consent found afterwards came from the file
        // and not from the rows init() created.
        test::TempDatabase fresh;
        auto session = fresh.session();
        // The header row is left out of the records; its names reach the importer through the
        // column mapping instead.
        std::vector<QStringList> records(rows.begin() + 1, rows.end());
        SubscriberImporter::import_records(*session, records,
                                           {{email, header[email], SubscriberField::EMAIL},
                                            {given, header[given], SubscriberField::CONSENT},
                                            {date, header[date], SubscriberField::CONSENT_DATE}},
                                           true);
        session->commit();
        QCOMPARE(emails(SubscriberRepository(*session).get_consented_subscribers()), CONSENTING);
    }

    // The send reaches those the list ticks, with or without a segment.
    void send() {
        QCOMPARE(emailsOf(*m_session, BatchQueue::eligible_subscriber_ids(*m_session, std::nullopt, false)),
                 CONSENTING);
        SegmentCreateRequest request;
        request.name = u"Everyone"_s;
        // All four addresses contain "example", so the segment excludes nobody and consent alone
        // must narrow the result to ann.
        request.rules = std::vector<SegmentRuleRecord>{{u"email"_s, u"contains"_s, u"example"_s, 0}};
        const Segment segment = SegmentRepository(*m_session).create(request);
        m_session->commit();
        QCOMPARE(emailsOf(*m_session, BatchQueue::eligible_subscriber_ids(*m_session, segment.id, false)), CONSENTING);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it
// for the meta-object code to be compiled in.
QTEST_MAIN(TestConsentRoads)
#include "test_consent_roads.moc"
