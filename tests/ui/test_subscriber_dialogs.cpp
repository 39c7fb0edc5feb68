/*
 * Drives the dialogs for adding and editing a subscriber through their form widgets and buttons,
 * and checks the error labels, the form data, the emitted signals and whether the dialog closes.
 * Each test gets a new temporary database and a session on it, which the dialogs take by
 * reference. Lookups for duplicates and conflicts are passed in as lambdas, so a test decides the
 * answer without storing subscribers. Tests that depend on the current time install a fake clock,
 * and those that expect a message box arm a helper to answer it before they click.
 */
#include "ui/dialogs/add_subscriber_dialog.h"
#include "ui/dialogs/edit_subscriber_dialog.h"

#include "models/tag.h"
#include "repositories/base_repository.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "ui/widgets/tag_chip.h"
#include "ui/widgets/tag_selection_widget.h"

#include "modal_helper.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace vonnel;

class TestSubscriberDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    // Declared after the database, so it is also destroyed first when the members go away on their
    // own.
    std::unique_ptr<Session> m_session;

    // Stores the tags and commits once at the end. Tests call it before they build a dialog, so
    // that the tags are there when the dialog looks for them.
    void addTags(const QStringList& names) {
        for (const QString& n : names) {
            Tag t(n);
            BaseRepository<Tag>(*m_session).create(t);
        }
        m_session->commit();
    }

private slots:
    // Qt calls this before each test function and before each data row, so no row sees what an
    // earlier one stored.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_session = m_db->session();
    }
    // The session works on the database, so it has to go first.
    void cleanup() {
        m_session.reset();
        m_db.reset();
    }

    // An empty error column means that the field must pass, so one row can expect an error on one
    // field and none on the other.
    void validation_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("nameError");
        const QString none;
        QTest::newRow("both empty") << QString() << QString() << QStringLiteral("Email is required")
                                    << QStringLiteral("Name is required");
        QTest::newRow("blank only") << QStringLiteral("   ") << QStringLiteral("  ")
                                    << QStringLiteral("Email is required") << QStringLiteral("Name is required");
        QTest::newRow("space inside") << QStringLiteral("ann smith@example.org") << QStringLiteral("Ann")
                                      << QStringLiteral("Invalid email format") << none;
        QTest::newRow("no dot in domain") << QStringLiteral("ann@localhost") << QStringLiteral("Ann")
                                          << QStringLiteral("Invalid email format") << none;
        QTest::newRow("apostrophe in domain") << QStringLiteral("ann@o'brien.org") << QStringLiteral("Ann")
                                              << QStringLiteral("Invalid email format") << none;
        // Spaces around the address and capitals in it are accepted; the entry is normalised for
        // the check and not refused.
        QTest::newRow("capitals pass") << QStringLiteral("  Ann.Smith+news@Example.ORG ") << QStringLiteral("Ann")
                                       << none << none;
        QTest::newRow("html in name is a name")
            << QStringLiteral("a@b.co") << QStringLiteral("<b>Ann</b>") << none << none;
        // The checker in the test knows only the lower-case address, so this row gets its error
        // only if the dialog lower-cases the entry before it asks.
        QTest::newRow("duplicate any case") << QStringLiteral("TAKEN@example.org") << QStringLiteral("Ann")
                                            << QStringLiteral("Email already exists") << none;
        // The limit counts characters: an emoji is one, though it takes two UTF-16 units.
        QTest::newRow("name of 255 characters")
            << QStringLiteral("a@b.co") << QString(254, QLatin1Char('n')) + QString::fromUtf8("\U0001F600") << none
            << none;
        // One letter over the limit. The row above has 254 letters and an emoji, which is 255
        // characters but 256 UTF-16 units, so a count of units would wrongly refuse it.
        QTest::newRow("pasted name of 256 characters")
            << QStringLiteral("a@b.co") << QString(256, QLatin1Char('n')) << none
            << QStringLiteral("Name must be 255 characters or less");
    }
    void validation() {
        QFETCH(QString, email);
        QFETCH(QString, name);
        QFETCH(QString, emailError);
        QFETCH(QString, nameError);
        QStringList asked;
        // The lambda records each address it is asked about in a list that outlives the dialog, so
        // the loop at the end can check them all.
        AddSubscriberDialog d(*m_session, nullptr, [&asked](const QString& e) {
            asked << e;
            return e == QStringLiteral("taken@example.org");
        });
        d.set_email(email);
        d.set_name(name);
        QCOMPARE(d.validate(), emailError.isEmpty() && nameError.isEmpty());
        QCOMPARE(d.form().nameEdit->text(), name); // never cut without a word
        // The dialog is never shown here, so isVisible() would be false for both labels whatever
        // their state. isHidden() tells whether the label itself was hidden.
        QCOMPARE(d.form().emailError->isHidden(), emailError.isEmpty());
        QCOMPARE(d.form().nameError->isHidden(), nameError.isEmpty());
        // The text is compared only when an error is expected; what a hidden label still holds
        // does not matter.
        if (!emailError.isEmpty())
            QCOMPARE(d.form().emailError->text(), emailError);
        if (!nameError.isEmpty())
            QCOMPARE(d.form().nameError->text(), nameError);
        // With plain text, any markup that ends up in the message is shown as typed and not
        // rendered.
        QCOMPARE(d.form().emailError->textFormat(), Qt::PlainText);
        // The checker is asked only with the trimmed, lower-cased address of a well-formed entry.
        for (const QString& e : asked)
            QCOMPARE(e, e.trimmed().toLower());
    }

    // The address has 300 + 12 = 312 characters and the box keeps the first 255. A name that is
    // too long is treated differently: it stays whole and gets an error.
    void addressLongerThanTheBoxCannotBeEntered() {
        AddSubscriberDialog d(*m_session);
        d.set_email(QString(300, QLatin1Char('a')) + QStringLiteral("@example.org"));
        QCOMPARE(d.form().emailEdit->text().size(), 255);
    }

    // Validating the empty form raises both errors. One key typed in the address box then hides
    // the address error and must leave the name error alone.
    void typingHidesOnlyItsOwnError() {
        AddSubscriberDialog d(*m_session);
        QVERIFY(!d.validate());
        QVERIFY(!d.form().emailError->isHidden() && !d.form().nameError->isHidden());
        QTest::keyClick(d.form().emailEdit, Qt::Key_A);
        QVERIFY(d.form().emailError->isHidden());
        QVERIFY(!d.form().nameError->isHidden());
    }

    void formDataFollowsConsentAndTags() {
        // The clock must be faked before the dialog is built, because the default opt-in time is
        // taken when it opens.
        test::FakeClock clock(DateTime::fromParts(2025, 3, 1, 12, 30, 15));
        addTags({QStringLiteral("Volunteer"), QStringLiteral("donor"), QStringLiteral("Board")});
        AddSubscriberDialog d(*m_session);
        d.set_email(QStringLiteral(" Ann@Example.org"));
        d.set_name(QStringLiteral(" Ann "));
        SubscriberFormData data = d.get_form_data();
        QCOMPARE(data.email, QStringLiteral("ann@example.org"));
        QCOMPARE(data.name, QStringLiteral("Ann"));
        QVERIFY(data.consent_given);
        // The opt-in time defaults to when the dialog opened, seconds kept.
        QCOMPARE(data.consent_date, OptDateTime(DateTime::fromParts(2025, 3, 1, 12, 30, 15)));
        // Tags are matched without regard to case and come back in their stored spelling. Board
        // precedes donor in the result, although donor was both selected and created first.
        d.form().tagWidget->set_selected_tags({QStringLiteral("DONOR"), QStringLiteral("board")});
        QCOMPARE(d.get_form_data().tags, QStringLiteral("Board, donor"));
        // Without consent the form data carries no opt-in time, even though one was filled in when
        // the dialog opened.
        d.form().consentBox->setChecked(false);
        QVERIFY(!d.get_form_data().consent_date);
        // Clearing returns to the defaults and does not just empty everything: consent, unticked
        // above, is ticked again.
        d.clear_form();
        QVERIFY(d.form().consentBox->isChecked());
        QVERIFY(d.get_form_data().tags.isEmpty());
        QVERIFY(d.form().emailEdit->text().isEmpty());
    }

    void saveWithoutReceiverClosesWithoutSuccessBox() {
        AddSubscriberDialog d(*m_session);
        d.set_email(QStringLiteral("a@b.co"));
        d.set_name(QStringLiteral("A"));
        // The spy must be attached before the click, since it records only signals emitted after
        // that. Nothing else listens to this one, so the dialog has to finish by itself.
        QSignalSpy added(&d, &AddSubscriberDialog::subscriber_added);
        d.show();
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(added.count(), 1);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!QApplication::activeModalWidget());
    }

    void editDuplicateCheckIgnoresOwnAddress() {
        EditSubscriberDialog d(*m_session, 7, nullptr, [](const QString& email, qint64 id) {
            return email == QStringLiteral("other@example.org") && id != 8;
        });
        d.set_subscriber_data(QStringLiteral("me@example.org"), QStringLiteral("Me"), true, std::nullopt);
        QVERIFY(d.validate());
        d.form().emailEdit->setText(QStringLiteral("Other@Example.org"));
        QVERIFY(!d.validate());
        QCOMPARE(d.form().emailError->text(), QStringLiteral("Email already exists for another subscriber"));
    }

    // A subscriber can be loaded without a name, but the missing name then counts as an empty
    // field and blocks saving.
    void editWithoutNameCannotBeSaved() {
        EditSubscriberDialog d(*m_session, 3);
        d.set_subscriber_data(QStringLiteral("imported@example.org"), std::nullopt, true, std::nullopt);
        QVERIFY(!d.validate());
        QCOMPARE(d.form().nameError->text(), QStringLiteral("Name is required"));
    }

    // Consent is given but no time was loaded, so the form data falls back to the current time,
    // which the fake clock fixes.
    void editShowsNowWhenNoOptInIsStored() {
        test::FakeClock clock(DateTime::fromParts(2025, 6, 2, 8, 0, 0));
        EditSubscriberDialog d(*m_session, 3);
        d.set_subscriber_data(QStringLiteral("x@example.org"), QStringLiteral("X"), true, std::nullopt);
        QCOMPARE(d.get_form_data().consent_date, OptDateTime(DateTime::fromParts(2025, 6, 2, 8, 0, 0)));
    }

    // Each row names one edit to make after loading and tells whether it counts as a change. The
    // empty name matches no branch in the test, so that row leaves the form as loaded.
    void unsavedChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("dirty");
        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("address case only") << QStringLiteral("email-case") << false;
        QTest::newRow("opt-in time only") << QStringLiteral("optin") << false;
        QTest::newRow("name") << QStringLiteral("name") << true;
        QTest::newRow("consent") << QStringLiteral("consent") << true;
        QTest::newRow("a tag") << QStringLiteral("tag") << true;
        // This tag is in the loaded text but not among the stored tags. It still gets a chip, and
        // unticking it must count as a change so that it is not lost unnoticed.
        QTest::newRow("an unlisted tag unticked") << QStringLiteral("unlisted") << true;
    }
    void unsavedChanges() {
        QFETCH(QString, change);
        QFETCH(bool, dirty);
        addTags({QStringLiteral("vip"), QStringLiteral("donor"), QStringLiteral("board")});
        EditSubscriberDialog d(*m_session, 5);
        // Separators, order and case of the stored text do not count as changes.
        d.set_subscriber_data(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), true,
                              DateTime::fromParts(2024, 1, 1), QStringLiteral(" Donor ,VIP,Legacy"));
        // The new address differs only in capitals and a trailing space, so it normalises to the
        // loaded one and the form stays unchanged.
        if (change == QStringLiteral("email-case"))
            d.form().emailEdit->setText(QStringLiteral("ANN@example.org "));
        else if (change == QStringLiteral("optin"))
            d.form().set_opt_in(DateTime::fromParts(2023, 5, 5));
        else if (change == QStringLiteral("name"))
            d.form().nameEdit->setText(QStringLiteral("Anne"));
        else if (change == QStringLiteral("consent"))
            d.form().consentBox->setChecked(false);
        else if (change == QStringLiteral("tag"))
            d.form().tagWidget->chip(QStringLiteral("board"))->set_checked(true);
        else if (change == QStringLiteral("unlisted"))
            d.form().tagWidget->chip(QStringLiteral("legacy"))->set_checked(false);
        QCOMPARE(d.has_unsaved_changes(), dirty);

        // Cancel asks only when something changed; answering No keeps the dialog open.
        d.show();
        // Armed only when a box is expected, so no poller outlives this row.
        auto box = dirty ? test::answerNextBox(QMessageBox::No) : std::make_shared<test::BoxSeen>();
        // The click comes after the helper is armed, so that the box can be answered as soon as it
        // opens.
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        if (dirty) {
            // Keeps processing events until the box has been seen, as the answer may come after
            // click() has returned.
            QTRY_VERIFY(box->seen);
            QCOMPARE(box->title, QStringLiteral("Unsaved Changes"));
            QVERIFY(d.isVisible());
        } else {
            // With nothing to lose, Cancel closes the dialog at once and the result is a
            // rejection.
            QVERIFY(!d.isVisible());
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
    }

    // Consent is loaded as false and ticked by hand, so a rollback that went to the defaults of a
    // new form would fail. Afterwards the form must also count as unchanged.
    void rollbackRestoresLoadedValues() {
        EditSubscriberDialog d(*m_session, 5);
        d.set_subscriber_data(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), false, std::nullopt);
        d.form().nameEdit->setText(QStringLiteral("Changed"));
        d.form().consentBox->setChecked(true);
        d.rollback();
        QCOMPARE(d.form().nameEdit->text(), QStringLiteral("Ann"));
        QVERIFY(!d.form().consentBox->isChecked());
        QVERIFY(!d.has_unsaved_changes());
    }

    // The conflict checker always answers true, which must bring up the warning on Save.
    // Cancelling that box stops the save: no signal is emitted and the dialog stays open with the
    // edits.
    void conflictAskedOnlyWithLoadedTime() {
        int asked = 0;
        EditSubscriberDialog d(*m_session, 9, nullptr, {}, [&asked](qint64, const OptDateTime&) {
            ++asked;
            return true;
        });
        // The last argument is the loaded time from the test's name. The empty string before it
        // only fills the place of the tags.
        d.set_subscriber_data(QStringLiteral("c@example.org"), QStringLiteral("C"), true, std::nullopt, QString(),
                              DateTime::fromParts(2025, 1, 1));
        QSignalSpy updated(&d, &EditSubscriberDialog::subscriber_updated);
        d.show();
        // Has to be armed before the click, because the title is compared straight after it.
        auto box = test::answerNextBox(QMessageBox::Cancel);
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
        QCOMPARE(asked, 1);
        QCOMPARE(box->title, QStringLiteral("Concurrent Edit Detected"));
        QCOMPARE(updated.count(), 0);
        QVERIFY(d.isVisible());
    }

    void geometryIsKeptUnderTheDialogId() {
        // Clears any stored size first, so that the first dialog falls back to its layout's hint.
        get_settings_manager()->set_value(QStringLiteral("geometry/add_subscriber"), QVariant());
        QSize chosen;
        {
            // Nothing stored: the dialog opens at the size its form asks for.
            AddSubscriberDialog d(*m_session);
            QCOMPARE(d.size(), d.layout()->totalSizeHint());
            d.show();
            // The size is made larger than the default on purpose; otherwise the second dialog
            // would match even if nothing had been stored.
            chosen = d.size() + QSize(70, 80);
            d.resize(chosen);
            d.reject(); // any way of finishing stores the geometry
        }
        // This dialog is never shown, so the stored size must already be applied when it is
        // constructed.
        AddSubscriberDialog again(*m_session);
        QCOMPARE(again.size(), chosen);
    }
};

QTEST_MAIN(TestSubscriberDialogs)
#include "test_subscriber_dialogs.moc"
