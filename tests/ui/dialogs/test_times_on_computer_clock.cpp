#include "support/temp_database.h"
#include "ui/dialogs/edit_subscriber_dialog.h"
#include "ui/dialogs/subscriber_form.h"
#include "ui/models/subscriber_data.h"
#include "ui/models/subscriber_table_model.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QtTest>
#include <ctime>

using namespace vonnel;

// A volunteer in São Paulo reads every time on the computer's clock, as the list shows it.
class TestTimesOnComputerClock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qputenv("TZ", "America/Sao_Paulo");
        tzset();
    }

    // 01:30 UTC on the 18th is 22:30 on the 17th in São Paulo: the dialog shows the date the list shows.
    void opt_in_date_is_shown_local_with_its_zone() {
        test::TempDatabase db;
        std::unique_ptr<Session> session = db.session();
        const DateTime stored = DateTime::fromParts(2026, 12, 18, 1, 30);
        EditSubscriberDialog d(*session, 5);
        d.set_subscriber_data(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), true, stored, QString());
        QCOMPARE(d.form().optInEdit->text(), QStringLiteral("2026-12-17 22:30"));
        QVERIFY(d.form().optInZone->text().contains(QStringLiteral("America/Sao_Paulo")));
        QVERIFY(d.form().optInEdit->accessibleName().contains(QStringLiteral("America/Sao_Paulo")));
        // Read back as the same instant, so an untouched date is no change.
        QCOMPARE(d.form().opt_in(), stored);
        QVERIFY(!d.has_unsaved_changes());

        SubscriberData row;
        row.id = 5;
        row.email = QStringLiteral("ann@example.org");
        row.name = QStringLiteral("Ann");
        row.consent_given = true;
        row.consent_date = stored;
        SubscriberTableModel model;
        model.set_subscribers({row}, 1);
        QCOMPARE(model.data(model.index(0, int(SubscriberColumn::CONSENT_DATE))).toString(),
                 d.form().optInEdit->text().left(10));
    }
};

QTEST_MAIN(TestTimesOnComputerClock)
#include "test_times_on_computer_clock.moc"
