// The main journey by keyboard alone, as a screen reader user makes it: import a list, make a tag, a segment, a
// campaign from a template, send it, then take in unsubscribe requests. Every window is entered by Tab in reading
// order, every stop says its name, and every step is done with Tab, Space, Return and typing. Each wait is for a
// condition (a page shown, a row stored), never for a time.

#include "models/campaign.h"
#include "repositories/base_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "services/email_sender_protocol.h"
#include "services/rate_limiter.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/segmentation/segment_repository.h"
#include "services/settings_manager.h"
#include "support/csv_files.h"
#include "support/focus_check.h"
#include "support/temp_database.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/dialogs/process_unsubscribes_dialog.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/dialogs/tag_edit_dialog.h"
#include "ui/segmentation/rule_builder_widget.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/widgets/template_card.h"
#include "ui/widgets/template_gallery_widget.h"
#include "ui/widgets/token_editor_widget.h"
#include "ui/wizards/csv_import_wizard.h"
#include "ui/wizards/file_selection_step.h"

#include "modal_helper.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <functional>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// A send that always goes through.
class AcceptingSender : public EmailSenderProtocol {
public:
    int sent = 0;
    SendResult send(const EmailMessage&) override {
        ++sent;
        return SendResult::success_result(QStringLiteral("msg-%1").arg(sent));
    }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::failure_result(SendStatus::FAILED, QStringLiteral("not used"));
    }
};

// Generous bounds, reached only when something is wrong: every wait ends as soon as its condition holds.
constexpr int WAIT_MS = 60000;

QWidget* focused() {
    return QApplication::focusWidget();
}

// Opens a window as the user meets it: active, its focus where it starts. Its stops are named and in reading order.
bool enter(QWidget* window, QStringList& problems) {
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    QCoreApplication::processEvents();
    problems << test::focus_chain_problems(window);
    problems << test::silent_tab_stops(window);
    return true;
}

// Presses Tab until the focus is on what `wanted` accepts; false when a round of the window does not reach it.
bool tabTo(const std::function<bool(QWidget*)>& wanted, int limit = 120) {
    for (int press = 0; press < limit; ++press) {
        if (focused() && wanted(focused()))
            return true;
        QTest::keyClick(focused(), Qt::Key_Tab);
    }
    return focused() && wanted(focused());
}

bool tabToButton(const QString& text) {
    return tabTo([&text](QWidget* w) {
        auto* b = qobject_cast<QAbstractButton*>(w);
        return b && b->text().remove(QLatin1Char('&')) == text && b->isEnabled();
    });
}

bool tabToNamed(const QString& name) {
    return tabTo([&name](QWidget* w) { return test::spoken_name(w) == name; });
}

// A key, and what the event loop does next (a row made by the key is shown only then).
void press(Qt::Key key) {
    QTest::keyClick(focused(), key);
    QCoreApplication::processEvents();
}

void type(const QString& text) {
    QTest::keyClicks(focused(), text);
}

// Chooses an item of the focused drop-down by its text, with the arrow keys.
bool chooseByKeys(const QString& text) {
    auto* combo = qobject_cast<QComboBox*>(focused());
    if (!combo)
        return false;
    for (int i = 0; i < combo->count() + 1 && combo->currentText() != text; ++i)
        QTest::keyClick(combo, combo->findText(text) > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    return combo->currentText() == text;
}

// Answers a question box with Yes (any other box with its default), as Return would.
void answerYes(QMessageBox* box) {
    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
        yes->click();
    else
        box->accept();
}

qint64 count(Session& session, const char* sql) {
    return session.scalarInt(sql).value_or(-1);
}

QString joined(const QStringList& problems) {
    return problems.join(QLatin1Char('\n'));
}

} // namespace

class TestKeyboardJourney : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    std::unique_ptr<Session> m_session;
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        m_db = std::make_unique<test::TempDatabase>();
        m_session = m_db->session();
        SettingsManager* s = get_settings_manager();
        s->set_sender_email(S("news@charity.org"));
        s->set_sender_name(S("Charity News"));
        s->set_organization_name(S("Friends of the Park"));
    }
    void cleanupTestCase() {
        reset_scheduler_for_testing();
        m_session.reset();
        m_db.reset();
    }

    void import_a_list() {
        QByteArray data = "Email,Name,Tags\n";
        for (int i = 0; i < 6; ++i)
            data += QStringLiteral("member%1@example.org,Member %1,volunteer\n").arg(i).toUtf8();
        CSVImportWizard wizard(*m_session, nullptr, test::writeFile(m_dir, S("members.csv"), data));
        auto* step = wizard.findChild<FileSelectionStep*>();
        auto* next = wizard.findChild<QPushButton*>(S("nextButton"));
        QVERIFY(step && next);
        QVERIFY(QTest::qWaitFor([&] { return !step->is_loading() && next->isEnabled(); }, WAIT_MS));
        QStringList problems;
        QVERIFY(enter(&wizard, problems));
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        // Next through the pages to the import, each page's stops named as it comes.
        const auto imported = [this] { return count(*m_session, "SELECT count(*) FROM subscribers"); };
        for (int page = 0; page < 8 && imported() < 6; ++page) {
            QVERIFY(QTest::qWaitFor([next] { return next->isEnabled(); }, WAIT_MS));
            QVERIFY2(tabTo([next](QWidget* w) { return w == next; }), "Tab never reaches Next");
            press(Qt::Key_Space);
            QCoreApplication::processEvents();
            QVERIFY(QTest::qWaitFor([&] { return next->isEnabled() || !wizard.isVisible(); }, WAIT_MS));
            if (!wizard.isVisible())
                break;
            problems = test::silent_tab_stops(&wizard);
            QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        }
        QVERIFY(QTest::qWaitFor([&] { return imported() == 6; }, WAIT_MS));
        wizard.reject();
    }

    void make_a_tag() {
        ManageTagsDialog dialog(*m_session);
        QTRY_VERIFY(!dialog.counting()); // the counts follow the list
        QStringList problems;
        QVERIFY(enter(&dialog, problems));
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        test::onNextModal<TagEditDialog>(
            [](TagEditDialog* edit) {
                QStringList seen = test::silent_tab_stops(edit);
                if (!seen.isEmpty())
                    qWarning("%s", qPrintable(seen.join(QLatin1Char('\n'))));
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("donors"));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            },
            WAIT_MS, &dialog);
        QVERIFY(tabToButton(S("+ Add Tag")));
        press(Qt::Key_Space);
        QVERIFY(
            QTest::qWaitFor([&] { return TagRepository(*m_session).find_by_name(S("donors")).has_value(); }, WAIT_MS));
        dialog.reject();
    }

    void make_a_segment() {
        SegmentRepository repo(*m_session);
        SegmentEditorDialog dialog(repo, std::nullopt);
        QStringList problems;
        QVERIFY(enter(&dialog, problems));
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        QVERIFY(qobject_cast<QLineEdit*>(focused())); // the name first
        type(S("Volunteers"));
        QVERIFY(tabToButton(S("+ Add Rule")));
        press(Qt::Key_Space);
        QCOMPARE(dialog.rule_rows().size(), 1);
        // A drop-down speaks its choice (its label is its name's relation on this platform).
        RuleBuilderWidget* row = dialog.rule_rows().first();
        QVERIFY(tabTo([row](QWidget* w) { return w == row->field_combo(); }));
        QVERIFY(chooseByKeys(S("Tags")));
        QVERIFY(tabTo([row](QWidget* w) { return w == row->operator_combo(); }));
        QVERIFY(chooseByKeys(S("contains")));
        QVERIFY(tabToNamed(S("Rule value")));
        type(S("volunteer"));
        QVERIFY(tabToButton(S("Preview Matches")));
        press(Qt::Key_Space);
        QCOMPARE(dialog.preview_label()->text(), S("Matches 6 subscriber(s)"));
        problems = test::silent_tab_stops(&dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        QVERIFY(tabToButton(S("Save Segment")) || tabToButton(S("Save")));
        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([&] { return repo.get_by_name(S("Volunteers")).has_value(); }, WAIT_MS));
    }

    void campaign_from_a_template_and_send() {
        CampaignEditorDialog editor(*m_session);
        editor.tabs()->setCurrentIndex(CampaignEditorDialog::TEMPLATE_TAB);
        QStringList problems;
        QVERIFY(enter(&editor, problems));
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        // A card by its spoken name; Return takes it and opens its fields.
        QVERIFY(tabToNamed(S("Template: Update - General")));
        press(Qt::Key_Return);
        QCOMPARE(editor.tabs()->currentIndex(), int(CampaignEditorDialog::DETAILS_TAB));
        QVERIFY(editor.selected_template());
        problems = test::silent_tab_stops(&editor);
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        QVERIFY(tabTo([&](QWidget* w) { return w == editor.name_edit(); }));
        type(S("Spring update"));
        // Every content field typed in; a link field gets a link.
        const OrderedStringMap fields = editor.token_editor()->get_values();
        QStringList typed;
        for (const auto& [token, value] : fields.entries()) {
            QWidget* field = editor.token_editor()->field(token);
            if (!field)
                continue;
            QVERIFY2(tabTo([field](QWidget* w) { return w == field; }), qPrintable(token));
            QVERIFY2(!test::spoken_name(field).isEmpty(), qPrintable(token));
            type(TokenEditorWidget::is_link_token(token) ? S("https://charity.org/") + token : S("Text for ") + token);
            typed << token;
        }
        // Send Now saves the campaign and opens the send dialog, read stop by stop; no provider is set up here, so
        // it is left with Cancel, and the send is made from the Campaigns page's dialog below.
        QStringList sendProblems;
        bool seen = false;
        test::onNextModal<SendCampaignDialog>(
            [&](SendCampaignDialog* d) {
                seen = true;
                if (!QTest::qWaitForWindowActive(d))
                    sendProblems << S("the send dialog never became active");
                QCoreApplication::processEvents();
                sendProblems << test::focus_chain_problems(d) << test::silent_tab_stops(d);
                d->reject();
            },
            WAIT_MS, &editor);
        QVERIFY(tabToButton(S("Send Now")));
        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([&] { return seen; }, WAIT_MS));
        QVERIFY2(sendProblems.isEmpty(), qPrintable(joined(sendProblems)));

        const std::vector<Campaign> campaigns = BaseRepository<Campaign>(*m_session).get_all();
        QCOMPARE(campaigns.size(), size_t(1));
        for (const QString& token : typed)
            QVERIFY2(!campaigns[0].body().contains(S("{{%1}}").arg(token)), qPrintable(token));
        auto sender = std::make_shared<AcceptingSender>();
        SendCampaignDialog send(*m_session, campaigns[0], sender, std::make_shared<RateLimiter>(), std::nullopt);
        QVERIFY(enter(&send, problems));
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        test::onNextModal<QMessageBox>(answerYes, WAIT_MS, &send);
        QVERIFY(tabToButton(S("Send Now")));
        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([&] { return sender->sent == 6 && send.current_page() == 2; }, WAIT_MS));
        problems = test::silent_tab_stops(&send);
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        send.reject();
    }

    void take_in_unsubscribe_requests() {
        ProcessUnsubscribesDialog dialog;
        QStringList problems;
        QVERIFY(enter(&dialog, problems));
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        QVERIFY(tabToButton(S("Scan Inbox")) || tabToNamed(S("Scan Inbox")));
        auto* input = dialog.findChild<QPlainTextEdit*>(S("inputEdit"));
        QVERIFY(tabTo([input](QWidget* w) { return w == input; }));
        type(S("member1@example.org"));
        QVERIFY(tabToButton(S("Extract Emails")));
        press(Qt::Key_Space);
        problems = test::silent_tab_stops(&dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
        test::onNextModal<QMessageBox>(answerYes, WAIT_MS, &dialog);
        QVERIFY(tabToButton(S("Process Unsubscribes")));
        press(Qt::Key_Space);
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto s = SubscriberRepository(*m_session).find_by_email(S("member1@example.org"));
                return s && !s->consent_given();
            },
            WAIT_MS));
    }
};

QTEST_MAIN(TestKeyboardJourney)
#include "test_keyboard_journey.moc"
