#include "models/campaign.h"
#include "repositories/base_repository.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/modal_helper.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

class TestCampaignEditorDialog : public QObject {
    Q_OBJECT
private slots:
    void init() {
        get_settings_manager()->set_sender_email(S("news@charity.org"));
        get_settings_manager()->set_sender_name(S("Charity News"));
    }

    void a_new_draft_is_stored_with_the_settings_sender() {
        test::TempDatabase db;
        auto session = db.session();
        CampaignEditorDialog editor(*session);
        editor.name_edit()->setText(S("  Spring Appeal "));
        editor.subject_edit()->setText(S(" Hello {{first_name}} "));
        editor.body_edit()->setPlainText(S("<p>Dear {{first_name}}</p>"));
        editor.save_button()->click();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        const std::vector<Campaign> all = BaseRepository<Campaign>(*session).get_all();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].name(), S("Spring Appeal"));
        QCOMPARE(all[0].subject(), S("Hello {{first_name}}"));
        QCOMPARE(all[0].body(), S("<p>Dear {{first_name}}</p>"));
        QCOMPARE(all[0].status(), S("draft"));
        QCOMPARE(all[0].from_email(), std::optional<QString>(S("news@charity.org")));
        QVERIFY(!session->inTransaction());
    }

    void refused_input_stores_nothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("message");
        QTest::newRow("no name") << S(" ") << S("Hi") << S("Campaign name is required");
        QTest::newRow("blank subject") << S("A") << S("   ") << S("Campaign subject is required");
    }
    void refused_input_stores_nothing() {
        QFETCH(QString, name);
        QFETCH(QString, subject);
        QFETCH(QString, message);
        test::TempDatabase db;
        auto session = db.session();
        CampaignEditorDialog editor(*session);
        editor.name_edit()->setText(name);
        editor.subject_edit()->setText(subject);
        auto box = test::answerNextBox(QMessageBox::Ok);
        editor.save_button()->click();
        QCOMPARE(box->text, message);
        QVERIFY(editor.result() != int(QDialog::Accepted));
        QCOMPARE(BaseRepository<Campaign>(*session).count(), 0);
    }

    void editing_keeps_the_record_and_its_status() {
        test::TempDatabase db;
        auto session = db.session();
        Campaign c(S("Old"), S("Old subject"), S("<p>old</p>"));
        c.set_status(CampaignStatus::FAILED);
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        CampaignEditorDialog editor(*session, c);
        QCOMPARE(editor.subject_edit()->text(), S("Old subject"));
        editor.name_edit()->setText(S("New"));
        editor.save_button()->click();
        const Campaign stored = *BaseRepository<Campaign>(*session).get_by_id(*c.id);
        QCOMPARE(stored.name(), S("New"));
        QCOMPARE(stored.status(), S("failed"));
        QCOMPARE(BaseRepository<Campaign>(*session).count(), 1);
    }
};

QTEST_MAIN(TestCampaignEditorDialog)
#include "test_campaign_editor_dialog.moc"
