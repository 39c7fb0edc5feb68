/*
 * Runs the segment editor against a temporary database, from rows entered in the form to the rules
 * stored and the subscribers they match. init builds three subscribers, a pinned clock, a session
 * and the repository that the dialog works on; each test then fills in the form, presses Preview
 * or Save, and compares label, message box, signal and tables. Preview and Save must read the same
 * rows in the same way, but Preview writes nothing. A refused or failed save has to leave the
 * dialog open and the tables as they were.
 */
#include "services/segmentation/segment_fixture.h"
#include "services/segmentation/segment_repository.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "ui/modal_helper.h"
#include "ui/segmentation/rule_builder_widget.h"
#include "ui/segmentation/segment_editor_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using namespace vonnel;

namespace {

// The clock is pinned here, and the fixture's deliveries and opens are dated relative to it.
const DateTime NOW = DateTime::fromParts(2024, 6, 15, 12, 0, 0);

// A missing label is reported by name. The failure leaves this helper only; the calling test goes
// on.
void choose(QComboBox* combo, const QString& label) {
    const int i = combo->findText(label);
    QVERIFY2(i >= 0, qPrintable(label));
    combo->setCurrentIndex(i);
}

// Presses the real Add button and takes the last row, since new rows are appended. The field must
// be chosen before the operator, because changing the field refills the operator list.
RuleBuilderWidget* addRow(SegmentEditorDialog& dialog, const char* field, const char* op, const char* text = nullptr) {
    dialog.add_rule_button()->click();
    RuleBuilderWidget* row = dialog.rule_rows().last();
    choose(row->field_combo(), QString::fromUtf8(field));
    choose(row->operator_combo(), QString::fromUtf8(op));
    // Without a text the value box is left alone, either because the operator shows no text box or
    // because the test wants an incomplete row.
    if (text)
        row->value_edit()->setText(QString::fromUtf8(text));
    return row;
}

// The user's locale for one test: Brazil writes the first of December as 01/12/2026.
struct BrazilianLocale {
    // Initialised before the constructor body runs, so it holds the default locale from before the
    // switch. The destructor puts that back even when a failed check leaves the test early.
    QLocale before;
    BrazilianLocale() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
    ~BrazilianLocale() { QLocale::setDefault(before); }
};

} // namespace

// Subscribers: ann@gmail.com (1 open of 4 deliveries: open rate 0.25), ben@gmail.com, cy@work.org.
class TestSegmentEditorDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    // The repository works on the session and the session on the database, so they are created in
    // the order db, clock, session, repository and released in reverse.
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<SegmentRepository> m_repo;

    // -1 when the query gives no number, so that a failed query cannot pass for an empty table.
    qint64 segments() { return m_session->scalarInt("SELECT count(*) FROM segments").value_or(-1); }
    // For a name the test has just saved: the result is dereferenced without a check.
    Segment stored(const QString& name) { return *m_repo->get_by_name(name); }

private slots:
    // Qt Test calls this before each test and cleanup after it, so no test sees another's
    // segments.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_clock = std::make_unique<test::FakeClock>(NOW);
        m_session = m_db->session();
        test::SegmentFixture f(*m_session);
        const qint64 ann = f.subscriber(QStringLiteral("ann@gmail.com"), QStringLiteral("Ann"), {}, true, NOW);
        f.subscriber(QStringLiteral("ben@gmail.com"));
        f.subscriber(QStringLiteral("cy@work.org"), QStringLiteral("Cy"), {}, true, NOW);
        // Four deliveries and one open give Ann the open rate 1 / 4 = 0.25 that the rate test
        // relies on.
        f.deliveries(ann, 4, NOW.addDays(-3));
        f.events(ann, EmailEventType::OPEN, 1, NOW.addDays(-1));
        // Committed so that a rollback after a failed save cannot take the subscribers with it.
        m_session->commit();
        m_repo = std::make_unique<SegmentRepository>(*m_session);
    }
    void cleanup() {
        m_repo.reset();
        m_session.reset();
        m_clock.reset();
        m_db.reset();
    }

    void newDialogPreviewsEveryone() {
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("New Segment"));
        QCOMPARE(dialog.save_button()->text(), QStringLiteral("Save"));
        QVERIFY(dialog.rule_rows().isEmpty());
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("Add rules to see matching subscribers"));
        // Plain text, because the label can repeat what the user typed, and markup in it must show
        // as characters.
        QCOMPARE(dialog.preview_label()->textFormat(), Qt::PlainText);
        dialog.preview_button()->click();
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("No rules defined - matches all subscribers"));
    }

    // Before any count the label asks for rules only while there are none: with rules showing, opened or added, it
    // points to the count.
    void previewHintFollowsTheRules() {
        SegmentCreateRequest r{QStringLiteral("Mixed")};
        r.rules = std::vector<SegmentRuleRecord>{
            {QStringLiteral("name"), QStringLiteral("equals"), QStringLiteral("Ann"), std::nullopt}};
        const Segment stored = m_repo->create(r);
        const QString press = QStringLiteral("Press Preview Matches to count the subscribers these rules match");
        // The rules come from the stored segment. Opening it shows the hint and does not run a
        // count by itself.
        SegmentEditorDialog opened(*m_repo, m_repo->get(*stored.id));
        QCOMPARE(opened.preview_label()->text(), press);

        SegmentEditorDialog fresh(*m_repo, std::nullopt);
        addRow(fresh, "Email", "contains", "gmail");
        QCOMPARE(fresh.preview_label()->text(), press);
        // Taking away the last row has to bring back the request for rules, so the hint follows
        // removal as well as adding.
        fresh.rule_rows().first()->remove_button()->click();
        QCOMPARE(fresh.preview_label()->text(), QStringLiteral("Add rules to see matching subscribers"));
    }

    // A date typed as the user's locale writes it is read so; one it cannot read is named with the forms it takes,
    // in the preview as on saving.
    void ruleDatesAreReadAsTheLocaleWritesThem() {
        // Set before the dialog is created and restored when the test ends.
        const BrazilianLocale brazil;
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        // Day first: the text means 1 December 2026, and the rule must carry 2026-12-01, not 12
        // January.
        RuleBuilderWidget* row = addRow(dialog, "Consent Date", "is after", "01/12/2026");
        QVERIFY2(row->is_valid(), qPrintable(row->problem()));
        QCOMPARE(row->to_dict().value.toString(), QStringLiteral("2026-12-01"));
        dialog.preview_button()->click();
        // A count, even of 0, shows that the date was accepted as a rule; an unreadable one gives
        // the message further down instead.
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("Matches 0 subscriber(s)"));
        row->value_edit()->setText(QStringLiteral("2023-01-01"));
        QCOMPARE(row->to_dict().value.toString(), QStringLiteral("2023-01-01")); // the stored form as it is
        row->value_edit()->setText(QStringLiteral("soon"));
        dialog.preview_button()->click();
        QCOMPARE(dialog.preview_label()->text(),
                 QStringLiteral("Add valid rules to preview: rule 1 (Consent Date is after) needs a date such as "
                                "2025-01-31, 31/01/2025 or 2025-01-31T09:00 (UTC, without a zone), not 'soon'."));
    }

    // A long name opens at its start.
    void longNameOpensAtItsStart() {
        const QString name = QStringLiteral("Donors who gave at the winter appeal and again at the spring fair %1")
                                 .arg(QString(60, QLatin1Char('x')));
        SegmentCreateRequest r{name, std::nullopt};
        const Segment stored = m_repo->create(r);
        SegmentEditorDialog dialog(*m_repo, m_repo->get(*stored.id));
        QCOMPARE(dialog.name_edit()->text(), name);
        // QLineEdit::setText leaves the cursor at the end and scrolls a long text there, so the
        // dialog has to move the cursor back for the beginning to be seen.
        QCOMPARE(dialog.name_edit()->cursorPosition(), 0);
    }

    void previewCountsTheRowsAsShown() {
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        // An incomplete row is named by its number, field and operator, and no count is made from
        // the remaining rows.
        RuleBuilderWidget* empty = addRow(dialog, "Email", "contains");
        dialog.preview_button()->click();
        QCOMPARE(dialog.preview_label()->text(),
                 QStringLiteral("Add valid rules to preview: rule 1 (Email contains) needs a value."));

        empty->value_edit()->setText(QStringLiteral("gmail"));
        // With both rules required nobody matches: the two gmail addresses are not named Cy, and
        // Cy is at work.org. With OR the first rule brings Ann and Ben and the second brings Cy,
        // three in all. The lower-case "cy" finds "Cy", so the comparison ignores case.
        addRow(dialog, "Name", "equals", "cy");
        dialog.preview_button()->click();
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("Matches 0 subscriber(s)"));
        choose(dialog.combine_combo(), QStringLiteral("ANY rule matches (OR)"));
        // Changing the form leaves the old count until the preview is asked for again.
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("Matches 0 subscriber(s)"));
        dialog.preview_button()->click();
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("Matches 3 subscriber(s)"));
        QCOMPARE(segments(), qint64(0)); // the preview stores nothing
    }

    // 25 typed as a percentage matches the subscriber with one open for four deliveries, in preview and saved.
    void ratePercentMeansTheSameInPreviewAndSave() {
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        RuleBuilderWidget* row = addRow(dialog, "Open Rate (%)", "is at least");
        // 25 leaves the row as 0.25, and "is at least" includes equality, so Ann's rate of exactly
        // 0.25 matches. At 26 the limit is 0.26 and she drops out.
        row->value_spin()->setValue(25);
        dialog.preview_button()->click();
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("Matches 1 subscriber(s)"));
        row->value_spin()->setValue(26);
        dialog.preview_button()->click();
        QCOMPARE(dialog.preview_label()->text(), QStringLiteral("Matches 0 subscriber(s)"));
        row->value_spin()->setValue(25);
        dialog.name_edit()->setText(QStringLiteral("Engaged"));
        dialog.save_button()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const Segment s = stored(QStringLiteral("Engaged"));
        // The stored rule holds the fraction, and count_members evaluates it from the database, so
        // screen, preview and saved segment agree.
        QCOMPARE(test::ruleSummary(s), test::sl({"0:open_rate greater_or_equal 0.25"}));
        QCOMPARE(m_repo->count_members(*s.id), qint64(1));
    }

    void saveStoresTrimmedNameAndNumberedRules() {
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        QSignalSpy saved(&dialog, &SegmentEditorDialog::saved);
        // Spaces around the name and the description are trimmed on saving; those inside the name
        // stay.
        dialog.name_edit()->setText(QStringLiteral("  Gmail users  "));
        dialog.description_edit()->setPlainText(QStringLiteral("  from Google  "));
        addRow(dialog, "Email Domain", "equals", "gmail.com");
        addRow(dialog, "Has Consent", "is true");
        dialog.save_button()->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(saved.size(), 1);
        // The signal carries the segment as stored, with its id, so a receiver can use it without
        // looking it up again.
        const Segment emitted = saved.first().first().value<Segment>();
        QCOMPARE(emitted.name(), QStringLiteral("Gmail users"));
        const Segment s = stored(QStringLiteral("Gmail users"));
        QCOMPARE(emitted.id, s.id);
        QCOMPARE(s.description(), std::optional<QString>(QStringLiteral("from Google")));
        // Rules are numbered from 0 in row order, and an operator without a value stores NULL.
        QCOMPARE(test::ruleSummary(s),
                 test::sl({"0:email_domain equals \"gmail.com\"", "1:consent_given is_true NULL"}));
    }

    // Each row breaks one thing, so the expected message can come from one cause only. The rule
    // errors use the free name "New" to get past the name checks.
    void refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("incompleteRow");
        QTest::addColumn<bool>("badDate");
        QTest::newRow("blank name") << "   "
                                    << "Validation Error"
                                    << "Segment name is required." << false << false;
        QTest::newRow("name taken") << "Donors"
                                    << "Validation Error"
                                    << "Segment with name 'Donors' already exists" << false << false;
        QTest::newRow("incomplete row") << "New"
                                        << "Validation Error"
                                        << "Rule 2 (Email contains) needs a value." << true << false;
        // 31/02/2025 has the right form for the locale but names a day that does not exist, so
        // matching the pattern is not enough.
        QTest::newRow("bad date") << "New"
                                  << "Validation Error"
                                  << "Rule 2 (Consent Date is before) needs a date such as 2025-01-31, 31/01/2025 "
                                     "or 2025-01-31T09:00 (UTC, without a zone), not '31/02/2025'."
                                  << false << true;
    }
    void refusals() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, incompleteRow);
        QFETCH(bool, badDate);
        // Occupies the name for the "name taken" row and is the single segment expected in the
        // table at the end.
        m_repo->create({QStringLiteral("Donors")});
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        QSignalSpy saved(&dialog, &SegmentEditorDialog::saved);
        dialog.name_edit()->setText(name);
        // A complete first rule, so that the faulty one is number 2 and the message must give the
        // right position.
        addRow(dialog, "Name", "is not empty");
        if (incompleteRow)
            addRow(dialog, "Email", "contains");
        // Set after the dialog exists, so the example date in the message has to follow the locale
        // at the time of the check.
        const BrazilianLocale brazil; // the form asked for is the user's own
        if (badDate)
            addRow(dialog, "Consent Date", "is before", "31/02/2025");
        // Arranged before the click, because a modal box would hold up click() until someone
        // answered it.
        auto box = test::answerNextBox();
        dialog.save_button()->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, title);
        QCOMPARE(box->text, text);
        QCOMPARE(box->format, Qt::PlainText);
        // A dialog that has not finished has the result 0, which equals Rejected, so this check
        // shows that Save did not accept it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected)); // still open, nothing emitted or stored
        QVERIFY(saved.isEmpty());
        QCOMPARE(segments(), qint64(1));
        QCOMPARE(m_session->scalarInt("SELECT count(*) FROM segment_rules").value_or(-1), qint64(0));
    }

    void storeFailureIsReportedAndNothingIsLeftHalfDone() {
        // Refuses only the email_domain rule, the second of two, so the failure comes after part
        // of the work is done. ABORT undoes the failing statement alone; the count of 0 segments
        // below therefore needs the whole save to be rolled back.
        m_session->execScript("CREATE TRIGGER refuse_rule BEFORE INSERT ON segment_rules "
                              "WHEN NEW.field = 'email_domain' BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        dialog.name_edit()->setText(QStringLiteral("S"));
        addRow(dialog, "Name", "is not empty");
        addRow(dialog, "Email Domain", "equals", "gmail.com");
        test::LogCapture log;
        auto box = test::answerNextBox();
        dialog.save_button()->click();
        QCOMPARE(box->title, QStringLiteral("Error"));
        QVERIFY2(box->text.startsWith(QStringLiteral("Failed to save segment: ")), qPrintable(box->text));
        QVERIFY(box->text.contains(QStringLiteral("disk says no")));
        // The failure is logged as well as shown to the user.
        QVERIFY(log.contains(QStringLiteral("ERROR - Error saving segment: ")));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(segments(), qint64(0));
        QCOMPARE(dialog.rule_rows().size(), 2); // the form keeps its contents for a retry
    }

    void editingReplacesTheRulesInDisplayOrder() {
        SegmentCreateRequest r{QStringLiteral("Mixed"), QStringLiteral("old description")};
        // OR and three kinds of value, a text, a fraction and a number of days, so that loading is
        // checked for each.
        r.combine_operator = SegmentCombineOperator::OR;
        r.rules = std::vector<SegmentRuleRecord>{
            {QStringLiteral("name"), QStringLiteral("equals"), QStringLiteral("Ann"), std::nullopt},
            {QStringLiteral("open_rate"), QStringLiteral("greater_than"), 0.1, std::nullopt},
            {QStringLiteral("created_at"), QStringLiteral("in_last_days"), 30, std::nullopt}};
        const Segment original = m_repo->create(r);

        SegmentEditorDialog dialog(*m_repo, m_repo->get(*original.id));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Segment: Mixed"));
        QCOMPARE(dialog.save_button()->text(), QStringLiteral("Update"));
        QCOMPARE(dialog.name_edit()->text(), QStringLiteral("Mixed"));
        // The item data holds the stored key "or"; the visible text is a longer label.
        QCOMPARE(dialog.combine_combo()->currentData().toString(), QStringLiteral("or"));
        QCOMPARE(dialog.rule_rows().size(), 3);
        QCOMPARE(dialog.rule_rows()[1]->value_spin()->value(), 10); // the stored fraction as a percentage
        QCOMPARE(dialog.rule_rows()[2]->value_spin()->value(), 30);

        // Removes the middle rule, so the remaining ones have to be renumbered: created_at moves
        // from 2 to 1 and no gap is left.
        dialog.rule_rows()[1]->remove_button()->click();
        QCOMPARE(dialog.rule_rows().size(), 2);
        dialog.description_edit()->clear();
        QSignalSpy saved(&dialog, &SegmentEditorDialog::saved);
        dialog.save_button()->click(); // same name: no clash with itself
        QCOMPARE(saved.size(), 1);
        // Read again from the repository, so the checks see what was stored and not what the
        // dialog holds.
        const Segment s = *m_repo->get(*original.id);
        // Clearing the description stores an empty text, which is not the same as having no value
        // and leaving the old one in place.
        QCOMPARE(s.description(), std::optional<QString>(QString())); // emptied
        QCOMPARE(test::ruleSummary(s), test::sl({"0:name equals \"Ann\"", "1:created_at in_last_days 30"}));

        SegmentEditorDialog reopened(*m_repo, s);
        QCOMPARE(reopened.rule_rows().size(), 2);
        QCOMPARE(reopened.rule_rows()[1]->field_combo()->currentText(), QStringLiteral("Created Date"));
    }

    void segmentDeletedWhileOpen() {
        const Segment s = m_repo->create({QStringLiteral("Gone")});
        SegmentEditorDialog dialog(*m_repo, s);
        // The dialog still holds its own segment, but the row behind it is gone. Saving must
        // report that and not create the segment anew, hence the final count of 0.
        m_repo->delete_(*s.id);
        auto box = test::answerNextBox();
        dialog.save_button()->click();
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->text, QStringLiteral("Failed to update segment."));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(segments(), qint64(0));
    }

    void cancelStoresNothing() {
        SegmentEditorDialog dialog(*m_repo, std::nullopt);
        dialog.name_edit()->setText(QStringLiteral("Never"));
        // reject() is also what the Escape key calls on a QDialog; the name already entered must
        // not reach the table.
        dialog.reject();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(segments(), qint64(0));
    }
};

QTEST_MAIN(TestSegmentEditorDialog)
#include "test_segment_editor_dialog.moc"
