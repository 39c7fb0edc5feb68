/*
 * Checks the campaign list page against a temporary database: which rows, counts, times and texts
 * it shows, which buttons and menu entries it offers, and what its actions write. Most tests
 * follow one path: fill a Stand, commit, build the view on the same session, act through a widget
 * or a slot, then compare the model with the stored rows. Actions that ask a question block on a
 * box, so its answer is armed before the call. The time zone is fixed for the whole run, while the
 * organisation name and the scheduler are set or reset around each test.
 */
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/campaigns/campaign_table_model.h"
#include "ui/modal_helper.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "vonnel_paths.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>
#include <ctime>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Each test builds its own Stand and so starts with an empty database. The session comes from db
// and must be declared after it, so that it is built later and destroyed first.
struct Stand {
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();

    // Commits at once and returns the object after create() has filled in its id, so callers can
    // use *c.id straight away. The campaign has a body and a sender, which the booking checks ask
    // for.
    Campaign add(const char* name, const char* status, const char* subject = "Hello") {
        Campaign c(S(name), S(subject), S("<p>Body</p>"));
        c.set_status(S(status));
        c.set_from_email(S("news@charity.org"));
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        return c;
    }
    // Dereferences without a check, so the campaign must exist; use exists() where it may have
    // been deleted.
    Campaign get(qint64 id) { return *BaseRepository<Campaign>(*session).get_by_id(id); }
    bool exists(qint64 id) { return BaseRepository<Campaign>(*session).get_by_id(id).has_value(); }
};

// Gives the names sorted, so a test can compare which campaigns are shown without depending on the
// order of the rows.
QStringList names(const CampaignListView& view) {
    QStringList out;
    for (int r = 0; r < view.model()->rowCount(); ++r)
        out << view.model()->get_campaign(r)->name;
    out.sort();
    return out;
}

// Looks the row up by id, because sorting and filtering move rows. If the campaign is not shown,
// the selection stays as it was.
void selectCampaign(CampaignListView& view, qint64 id) {
    for (int r = 0; r < view.model()->rowCount(); ++r)
        if (view.model()->get_campaign(r)->id == id)
            view.table()->selectRow(r);
}

} // namespace

// Qt Test calls initTestCase() once at the start, and init() and cleanup() around each test and
// each data row.
class TestCampaignListView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Tokyo is nine hours ahead of UTC all year, so a time shown in UTC by mistake cannot pass
        // for local time. tzset() makes the C library read the changed variable.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
    }
    // The subject token {{organization_name}} is filled from this setting, so it has to be in
    // place before a view is built.
    void init() { get_settings_manager()->set_organization_name(S("Friends of the Park")); }
    // Some tests hand the scheduler a raw pointer to their Stand's session. That session ends with
    // the test, so the scheduler must not be carried over to the next one.
    void cleanup() { reset_scheduler_for_testing(); }

    void filter_search_counts_and_empty_states() {
        Stand st;
        {
            // The clock is fixed for this one campaign and released at the end of the block. 23:30
            // on 4 March plus nine hours is 08:30 on 5 March, the text expected below.
            test::FakeClock clock(DateTime::fromParts(2025, 3, 4, 23, 30));
            st.add("Spring Appeal", "draft", "News from {{organization_name}}");
        }
        st.add("Autumn Draft", "draft");
        st.add("Summer Gala", "sent", "Gala night");
        CampaignListView view(*st.session);

        QCOMPARE(names(view), (QStringList{S("Autumn Draft"), S("Spring Appeal"), S("Summer Gala")}));
        QCOMPARE(view.count_text(S("Total")), S("3"));
        QCOMPARE(view.count_text(S("Drafts")), S("2"));
        QCOMPARE(view.count_text(S("Sent")), S("1"));
        QCOMPARE(view.count_text(S("Failed")), S("0"));
        // The token shows the organisation; the creation time shows in local time (next day in Tokyo).
        for (int r = 0; r < view.model()->rowCount(); ++r) {
            // The row is searched by name, as this test does not fix the order of the rows.
            if (view.model()->get_campaign(r)->name != S("Spring Appeal"))
                continue;
            QCOMPARE(view.model()->get_campaign(r)->subject, S("News from Friends of the Park"));
            QCOMPARE(view.model()->data(view.model()->index(r, int(CampaignColumn::CREATED))).toString(),
                     S("2025-03-05 08:30"));
        }

        view.status_filter()->setCurrentIndex(view.status_filter()->findText(S("Sent")));
        QCOMPARE(names(view), QStringList{S("Summer Gala")});
        QCOMPARE(view.count_text(S("Drafts")), S("2")); // counts ignore the filter

        // Status filter and search are now both set and together match nothing. The message then
        // speaks of the status, not of the search text.
        view.status_filter()->setCurrentIndex(view.status_filter()->findText(S("Failed")));
        view.search_edit()->setText(S("gala"));
        QVERIFY(view.table()->isHidden());
        QCOMPARE(view.empty_label()->text(), S("No failed campaigns found."));

        // Index 0 filters by no status. The search ignores case and the spaces around the text, so
        // "  GALA " still finds "Summer Gala".
        view.status_filter()->setCurrentIndex(0);
        view.search_edit()->setText(S("  GALA "));
        QCOMPARE(names(view), QStringList{S("Summer Gala")});
        // The stored subject is searched, not the one shown.
        view.search_edit()->setText(S("Friends"));
        QCOMPARE(view.empty_label()->text(), S("No campaigns matching 'Friends' found."));
        // The subject is stored as "News from {{organization_name}}", so the token's name finds it
        // although the list shows the organisation.
        view.search_edit()->setText(S("organization_name"));
        QCOMPARE(names(view), QStringList{S("Spring Appeal")});
        // The label was visible for the search before; it has to go away again once there are
        // rows.
        QVERIFY(view.empty_label()->isHidden());
    }

    // The list is read from an index led by the status; it still comes in the table's order (which campaigns
    // made at the same moment keep under the sort by creation time), and the columns stored after a body that
    // spills over many pages read back right.
    void list_keeps_table_order_over_long_bodies() {
        Stand st;
        // Held for the whole test, so all five campaigns have the same creation time and sorting
        // by that time cannot tell them apart.
        test::FakeClock clock(DateTime::fromParts(2025, 3, 4, 10, 0));
        const QString longBody = S("<p>") + QString(20000, QLatin1Char('x')) + S("</p>");
        // The statuses are mixed on purpose. Read in the order of a status index, the campaigns
        // would come as 1, 3, 2, 0, 4; the list must show 0, 1, 2, 3, 4.
        const char* const statuses[] = {"sent", "draft", "failed", "draft", "sent"};
        QList<qint64> ids;
        for (int i = 0; i < 5; ++i) {
            Campaign c(S("Campaign %1").arg(i), S("Hello"), longBody);
            c.set_status(S(statuses[i]));
            // Sender address and name carry the campaign's number, so a value read from the wrong
            // row or column shows up.
            c.set_from_email(S("news%1@charity.org").arg(i));
            c.set_from_name(S("Sender %1").arg(i));
            BaseRepository<Campaign>(*st.session).create(c);
            ids << *c.id;
        }
        st.session->commit();
        CampaignListView view(*st.session);
        // Unlike names(), this keeps the order of the rows, which is what the test is about.
        auto shown = [&view] {
            QList<qint64> out;
            for (int r = 0; r < view.model()->rowCount(); ++r)
                out << view.model()->get_campaign(r)->id;
            return out;
        };
        QCOMPARE(shown(), ids);
        // Row r can be compared with campaign r because the order was checked just above.
        for (int r = 0; r < 5; ++r) {
            const CampaignData* row = view.model()->get_campaign(r);
            QCOMPARE(row->status, S(statuses[r]));
            QCOMPARE(row->from_email, std::optional<QString>(S("news%1@charity.org").arg(r)));
            QCOMPARE(row->from_name, std::optional<QString>(S("Sender %1").arg(r)));
        }
        view.status_filter()->setCurrentIndex(view.status_filter()->findText(S("Drafts")));
        // Campaigns 1 and 3 are the drafts; they keep their order under the filter too.
        QCOMPARE(shown(), (QList<qint64>{ids[1], ids[3]}));
    }

    // Return on a row opens it as a double click does; Tab leaves the table.
    void return_opens_the_row_and_tab_leaves_the_table() {
        Stand st;
        st.add("Autumn Draft", "draft");
        const Campaign gala = st.add("Summer Gala", "sent", "Gala night");
        CampaignListView view(*st.session);
        view.resize(1100, 700);
        // A widget takes the keyboard focus only in a window that is shown, so the view has to be
        // on screen before the keys are sent.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.table()->accessibleName(), S("Campaigns"));
        QSignalSpy edits(&view, &CampaignListView::edit_requested);
        selectCampaign(view, *gala.id);
        view.table()->setFocus();
        // Focus may arrive some time after setFocus(), so this waits for it instead of checking
        // once.
        QTRY_VERIFY(view.table()->hasFocus());
        QTest::keyClick(view.table(), Qt::Key_Return);
        // Exactly one request: a key handled both by the table and by the view would give two.
        QCOMPARE(edits.count(), 1);
        QCOMPARE(edits.first().first().toLongLong(), *gala.id);
        QTest::keyClick(view.table(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != view.table());
        // Tab must not just move on to a child of the table, such as its viewport or a cell
        // editor.
        QVERIFY(!view.table()->isAncestorOf(QApplication::focusWidget()));
    }

    void empty_page_invites_a_new_campaign() {
        Stand st;
        CampaignListView view(*st.session);
        QCOMPARE(view.empty_label()->text(), S("No campaigns found.\nClick 'New Campaign' to create one."));
        // The same label quotes what the user typed in the search box, so its text must not be
        // read as markup.
        QCOMPARE(view.empty_label()->textFormat(), Qt::PlainText);
        QSignalSpy create(&view, &CampaignListView::create_requested);
        view.new_button()->click();
        QCOMPARE(create.size(), 1);
    }

    // The rules behind the rows: only a draft can be scheduled; a draft, a scheduled or a failed
    // campaign can be sent; a booked run adds Cancel Schedule just before Delete, whatever the
    // status.
    void buttons_and_menu_follow_the_status_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("booked"); // a recurring run is booked, as between two runs of a weekly campaign
        QTest::addColumn<bool>("schedule");
        QTest::addColumn<bool>("send");
        QTest::addColumn<QStringList>("menu");
        // Short names for the entries that come back in several rows, to keep the table below
        // readable.
        const QString e = S("Edit Campaign"), d = S("Duplicate"), x = S("Delete"), c = S("Cancel Schedule");
        QTest::newRow("draft") << S("draft") << false << true << true
                               << QStringList{e, d, S("Send Now"), S("Schedule..."), x};
        QTest::newRow("scheduled") << S("scheduled") << true << false << true << QStringList{e, d, S("Send Now"), c, x};
        QTest::newRow("failed") << S("failed") << false << false << true
                                << QStringList{e, d, S("Retry Send"), S("Reset to Draft"), x};
        QTest::newRow("sending") << S("sending") << false << false << false << QStringList{e, d, x};
        QTest::newRow("sent") << S("sent") << false << false << false << QStringList{e, d, x};
        QTest::newRow("sent, next run booked") << S("sent") << true << false << false << QStringList{e, d, c, x};
        QTest::newRow("sending, next run booked") << S("sending") << true << false << false << QStringList{e, d, c, x};
        QTest::newRow("failed, next run booked")
            << S("failed") << true << false << true << QStringList{e, d, S("Retry Send"), S("Reset to Draft"), c, x};
    }
    void buttons_and_menu_follow_the_status() {
        QFETCH(QString, status);
        QFETCH(bool, booked);
        QFETCH(bool, schedule);
        QFETCH(bool, send);
        QFETCH(QStringList, menu);
        Stand st;
        const Campaign c = st.add("One", status.toUtf8().constData());
        if (booked) {
            // Booked two days ahead, so the run is still to come while the test looks at the view.
            ScheduledCampaign run(*c.id, DateTime::now().addDays(2), S("UTC"), RecurrenceType::WEEKLY);
            BaseRepository<ScheduledCampaign>(*st.session).create(run);
            st.session->commit();
        }
        CampaignListView view(*st.session);
        // Nothing is selected in a new view: the buttons are off, and there is no menu at all
        // rather than an empty one. Callers of build_context_menu() have to expect null.
        QVERIFY(!view.edit_button()->isEnabled());
        QVERIFY(view.build_context_menu() == nullptr);
        QSignalSpy selected(&view, &CampaignListView::campaign_selected);
        selectCampaign(view, *c.id);
        // One selected row must be announced once, not once for each of its cells.
        QCOMPARE(selected.size(), 1);
        QVERIFY(view.edit_button()->isEnabled());
        QVERIFY(view.delete_button()->isEnabled());
        QCOMPARE(view.schedule_button()->isEnabled(), schedule);
        QCOMPARE(view.send_button()->isEnabled(), send);
        QStringList entries;
        // The caller owns the menu. It is kept in a variable because the actions read in the loop
        // belong to it.
        const std::unique_ptr<QMenu> contextMenu = view.build_context_menu();
        for (QAction* a : contextMenu->actions())
            if (!a->isSeparator())
                entries << a->text();
        // Compares the order as well as the texts. Separators have no text of interest and were
        // left out above.
        QCOMPARE(entries, menu);
        view.refresh(); // a refresh clears the selection
        QVERIFY(!view.edit_button()->isEnabled());
    }

    // A draft whose content has a dead link or no sender, booked from the list through Schedule: the booking is
    // refused with its reasons, the schedule dialog stays open to be closed, and nothing is booked.
    void booking_a_campaign_that_cannot_go_out_is_refused_with_its_reasons_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("reason");
        // An empty href is what makes the link dead; its text "Donate" is how the reason names it
        // to the user.
        QTest::newRow("a dead link") << S("<p>Hi</p><p><a href=\"\">Donate</a></p>") << S("news@charity.org")
                                     << S("These links go nowhere (their link is empty): \"Donate\".");
        QTest::newRow("no sender") << S("<p>Hi</p>") << QString() << S("No sender email defined.");
    }
    void booking_a_campaign_that_cannot_go_out_is_refused_with_its_reasons() {
        QFETCH(QString, body);
        QFETCH(QString, sender);
        QFETCH(QString, reason);
        Stand st;
        Campaign c(S("Appeal"), S("Hello"), body);
        // Without a sender the field is left unset, not stored as an empty text.
        if (!sender.isEmpty())
            c.set_from_email(sender);
        BaseRepository<Campaign>(*st.session).create(c);
        st.session->commit();
        CampaignListView view(*st.session);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        selectCampaign(view, *c.id);
        // Declared outside the handler, so the box's title and text can still be read after the
        // dialog has closed.
        std::shared_ptr<test::BoxSeen> box;
        bool opened = false;
        test::onNextModal<CampaignScheduleDialog>([&](CampaignScheduleDialog* d) {
            opened = true;
            // Armed before the click below, since the refusal opens its box inside that click.
            box = test::answerNextBox();
            QTest::mouseClick(d->schedule_button(), Qt::LeftButton);
            // The refusal must not close the dialog, so the user can change something or cancel.
            // The test then closes it itself, which lets the outer click return.
            QVERIFY(d->isVisible());
            d->reject();
        });
        QTest::mouseClick(view.schedule_button(), Qt::LeftButton);
        QVERIFY(opened);
        QVERIFY(box && box->seen);
        QCOMPARE(box->title, S("Scheduling Error"));
        // Only the start is compared: the box may go on after the reason. On failure the full text
        // is printed.
        QVERIFY2(box->text.startsWith(S("'Appeal' cannot be booked as it stands: ") + reason), qPrintable(box->text));
        QCOMPARE(st.get(*c.id).status(), S("draft"));
        // The fallback is -1, so a query that gives no value is not taken for zero bookings.
        QCOMPARE(st.session->scalarInt("SELECT count(*) FROM scheduled_campaigns").value_or(-1), 0);
    }

    void duplicate_makes_a_bare_draft_copy() {
        Stand st;
        Campaign c = st.add("Appeal", "sent");
        c.set_segment_id(std::nullopt);
        // Content data and a planned time are given to the source so that the copy can be seen to
        // drop them.
        c.set_content_data(S("{\"template\": \"x\"}"));
        c.set_scheduled_for(DateTime::fromParts(2030, 1, 1));
        c.set_from_name(S("News"));
        BaseRepository<Campaign>(*st.session).update(c);
        st.session->commit();
        CampaignListView view(*st.session);
        view._duplicate_campaign(*c.id);
        QCOMPARE(names(view), (QStringList{S("Appeal"), S("Appeal (Copy)")}));
        // The names were checked just above, so the loop is bound to find the copy and 0 never
        // reaches get().
        qint64 copyId = 0;
        for (int r = 0; r < view.model()->rowCount(); ++r)
            if (view.model()->get_campaign(r)->name == S("Appeal (Copy)"))
                copyId = view.model()->get_campaign(r)->id;
        const Campaign copy = st.get(copyId);
        // The source was "sent"; a copy starts again as a draft. Subject, body and sender go along
        // with it, while planned time, content data and segment do not.
        QCOMPARE(copy.status(), S("draft"));
        QCOMPARE(copy.subject(), c.subject());
        QCOMPARE(copy.body(), c.body());
        QCOMPARE(copy.from_email(), c.from_email());
        QCOMPARE(copy.from_name(), c.from_name());
        QVERIFY(!copy.scheduled_for());
        QVERIFY(!copy.content_data());
        QVERIFY(!copy.segment_id());
        // Copying a copy adds the suffix once more; it does not count up or reuse the first one.
        view._duplicate_campaign(copyId);
        QVERIFY(names(view).contains(S("Appeal (Copy) (Copy)")));
    }

    void delete_asks_then_notifies_after_the_row_is_gone() {
        Stand st;
        const Campaign c = st.add("Doomed", "sent");
        CampaignListView view(*st.session);
        // -1 stands for "no notice yet". A row count of 0 at the notice proves that the list was
        // already refreshed when the signal came, so listeners do not see the deleted campaign.
        int rowsAtNotice = -1;
        connect(&view, &CampaignListView::delete_requested, &view, [&] { rowsAtNotice = view.model()->rowCount(); });

        // The first round answers No: the campaign must stay and no signal may be sent.
        auto no = test::answerNextBox(QMessageBox::No);
        view._delete_campaign(*c.id);
        QCOMPARE(no->title, S("Delete Campaign"));
        QCOMPARE(no->text, S("Are you sure you want to delete 'Doomed'?\n\nThis action cannot be undone."));
        QVERIFY(st.exists(*c.id));
        QCOMPARE(rowsAtNotice, -1);

        test::answerNextBox(QMessageBox::Yes);
        view._delete_campaign(*c.id);
        QVERIFY(!st.exists(*c.id));
        QCOMPARE(rowsAtNotice, 0);
        view._delete_campaign(*c.id); // already gone: nothing happens, no box
    }

    // The four actions that change a campaign or its bookings, each tried on a campaign that is
    // going out.
    void writes_are_refused_while_sending_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("delete") << S("delete");
        QTest::newRow("reset") << S("reset");
        QTest::newRow("cancel schedule") << S("cancel");
        QTest::newRow("schedule") << S("schedule");
    }
    void writes_are_refused_while_sending() {
        QFETCH(QString, action);
        Stand st;
        const Campaign c = st.add("Going Out", "sending");
        CampaignListView view(*st.session);
        // One armed box serves all four actions, as each of them is expected to refuse with a
        // single message.
        auto box = test::answerNextBox(QMessageBox::Ok);
        if (action == S("delete"))
            view._delete_campaign(*c.id);
        else if (action == S("reset"))
            view._reset_to_draft(*c.id);
        else if (action == S("cancel"))
            view._cancel_schedule(*c.id);
        else
            view._schedule_campaign(*c.id);
        // Whether the box opened is checked first, because its title means nothing otherwise.
        QVERIFY(box->seen);
        // Scheduling has a title of its own; the other three share one.
        QCOMPARE(box->title, action == S("schedule") ? S("Cannot Schedule") : S("Campaign Is Sending"));
        QVERIFY(st.exists(*c.id));
        // The status is read back from the database: a refused action must leave the send under
        // way as it is.
        QCOMPARE(st.get(*c.id).status(), S("sending"));
    }

    // Neither Reset to Draft nor Cancel Schedule leaves a planned time behind, and a run that sent nothing leaves
    // no Sent At: the list shows "—" for both. A send time that is true (a message of an earlier run went out)
    // stays.
    void reset_and_cancel_leave_only_true_times() {
        Stand st;
        // This campaign has a stored send time but no delivery rows, so nothing of it ever went
        // out and the reset has to clear that time.
        Campaign failed = st.add("Failed One", "failed");
        failed.set_scheduled_for(DateTime::fromParts(2030, 5, 1, 9));
        failed.set_sent_at(DateTime::fromParts(2030, 5, 1, 9, 2));
        BaseRepository<Campaign>(*st.session).update(failed);
        Campaign earlier = st.add("Sent Before", "failed");
        // The stored time is 8 May, while the delivery row added below says 1 May. After the reset
        // the earlier, real one must be there.
        earlier.set_sent_at(DateTime::fromParts(2030, 5, 8, 9, 2));
        BaseRepository<Campaign>(*st.session).update(earlier);
        Subscriber reader(S("reader@example.org"));
        BaseRepository<Subscriber>(*st.session).create(reader);
        DeliveryLog out(*earlier.id, *reader.id);
        out.mark_sent(S("m1"));
        BaseRepository<DeliveryLog>(*st.session).create(out);
        const DateTime wentOut = DateTime::fromParts(2030, 5, 1, 9, 1);
        // mark_sent() has stamped the row already, so the time the test needs is written over it.
        // This waits until after create(), which gives the row its id.
        st.session->exec("UPDATE delivery_logs SET sent_at = ? WHERE id = ?", wentOut, *out.id);
        // The rest went out with a resume a day later: Sent At stays the first send, as every page tells it.
        Subscriber later(S("later@example.org"));
        BaseRepository<Subscriber>(*st.session).create(later);
        DeliveryLog resumed(*earlier.id, *later.id);
        resumed.mark_sent(S("m2"));
        BaseRepository<DeliveryLog>(*st.session).create(resumed);
        st.session->exec("UPDATE delivery_logs SET sent_at = ? WHERE id = ?", wentOut.addDays(1), *resumed.id);
        Campaign planned = st.add("Planned", "scheduled");
        // One hour ahead, in microseconds: 3600 times 1,000,000 is 3.6 billion, too much for a
        // 32-bit int, hence the LL.
        planned.set_scheduled_for(DateTime::now().addMicros(3600LL * 1000000));
        BaseRepository<Campaign>(*st.session).update(planned);
        ScheduledCampaign schedule(*planned.id, *planned.scheduled_for());
        BaseRepository<ScheduledCampaign>(*st.session).create(schedule);
        st.session->commit();
        CampaignListView view(*st.session);
        // An id that is not in the list gives an empty text, which differs from the dash, so a
        // missing row cannot pass for an empty cell.
        const auto cell = [&view](qint64 id, CampaignColumn column) {
            for (int r = 0; r < view.model()->rowCount(); ++r)
                if (view.model()->get_campaign(r)->id == id)
                    return view.model()->index(r, int(column)).data().toString();
            return QString();
        };
        const QString none(QChar(0x2014));

        // No answer is armed here: with no run booked there is nothing to ask about, and the reset
        // goes ahead at once.
        view._reset_to_draft(*failed.id);
        QCOMPARE(st.get(*failed.id).status(), S("draft"));
        QVERIFY(!st.get(*failed.id).scheduled_for());
        QCOMPARE(cell(*failed.id, CampaignColumn::SCHEDULED), none);
        QCOMPARE(cell(*failed.id, CampaignColumn::SENT), none);
        view._reset_to_draft(*earlier.id);
        // Two deliveries are on record, at 09:01 on 1 May and a day later. The first one wins,
        // over both the later one and the stored 8 May.
        QCOMPARE(st.get(*earlier.id).sent_at(), OptDateTime(wentOut));
        QCOMPARE(cell(*earlier.id, CampaignColumn::SENT), CampaignTableModel::format_time(wentOut));

        auto yes = test::answerNextBox(QMessageBox::Yes);
        view._cancel_schedule(*planned.id);
        QCOMPARE(yes->title, S("Cancel Schedule"));
        QCOMPARE(st.get(*planned.id).status(), S("draft"));
        QVERIFY(!st.get(*planned.id).scheduled_for());
        QCOMPARE(cell(*planned.id, CampaignColumn::SCHEDULED), none);
        // The booking is kept and marked as cancelled, not deleted, so the row has to be found
        // here.
        auto q = st.session->query("SELECT status FROM scheduled_campaigns WHERE id = ?", *schedule.id);
        QVERIFY(q.next());
        QCOMPARE(q.toText(0), S("cancelled"));
        QCOMPARE(view.count_text(S("Scheduled")), S("0"));
    }

    // A weekly campaign between two runs is "sent" or "failed" (or still "sending" a run) with its next run
    // booked. Cancel Schedule names that run; Yes stops it and keeps everything else: the status, its send time
    // and its delivery history. When the run's time comes nothing is sent.
    void a_recurring_campaign_between_runs_can_be_stopped_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("stays");
        // The sentence after the question depends on the status; the test puts it together with
        // the text about the booked run.
        QTest::newRow("sent") << S("sent") << S("The campaign stays Sent; only its booked runs are cancelled.");
        QTest::newRow("failed") << S("failed") << S("The campaign stays Failed; only its booked runs are cancelled.");
        QTest::newRow("sending") << S("sending")
                                 << S("The send under way goes on; only its booked runs are cancelled.");
    }
    void a_recurring_campaign_between_runs_can_be_stopped() {
        QFETCH(QString, status);
        QFETCH(QString, stays);
        Stand st;
        QList<qint64> sends;
        // The scheduler gets a callback that only notes the campaign id, so an attempt to send
        // shows up in the list and no mail is involved. The list is captured by reference and must
        // live as long as the scheduler may call it.
        CampaignScheduler& scheduler = get_scheduler(st.session.get(), [&sends](qint64 id) { sends << id; });
        Campaign weekly = st.add("Weekly news", status.toUtf8().constData());
        // Sent four days ago and due again in three: the seven days of a weekly series.
        const DateTime sentAt = DateTime::now().addDays(-4);
        weekly.set_sent_at(sentAt);
        BaseRepository<Campaign>(*st.session).update(weekly);
        Subscriber reader(S("reader@example.org"));
        BaseRepository<Subscriber>(*st.session).create(reader);
        DeliveryLog out(*weekly.id, *reader.id);
        out.mark_sent(S("m1"));
        BaseRepository<DeliveryLog>(*st.session).create(out);
        const DateTime next = DateTime::now().addDays(3);
        // Booked in UTC. The question must name the run in the booking's own zone, not in the
        // computer's Tokyo time, so the expected text below is formatted with UTC too.
        ScheduledCampaign booked(*weekly.id, next, S("UTC"), RecurrenceType::WEEKLY);
        BaseRepository<ScheduledCampaign>(*st.session).create(booked);
        st.session->commit();
        CampaignListView view(*st.session);

        auto no = test::answerNextBox(QMessageBox::No);
        view._cancel_schedule(*weekly.id);
        QCOMPARE(no->title, S("Cancel Schedule"));
        QCOMPARE(no->text, S("Are you sure you want to cancel the schedule for 'Weekly news'?\n\n") + stays +
                               S(" The run booked for ") + CampaignTableModel::format_time(next, S("UTC")) +
                               S(" will not go out."));
        // After No the run must still be booked.
        QVERIFY(CampaignScheduler::booked_run(*st.session, *weekly.id));

        test::answerNextBox(QMessageBox::Yes);
        view._cancel_schedule(*weekly.id);
        QVERIFY(!CampaignScheduler::booked_run(*st.session, *weekly.id));
        const Campaign after = st.get(*weekly.id);
        QCOMPARE(after.status(), status);
        QCOMPARE(after.sent_at(), OptDateTime(sentAt));
        // The one delivery row must survive the cancelling, as it is the record of a mail that
        // really went out.
        QCOMPARE(st.session->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ?", *weekly.id),
                 std::optional<qint64>(1));
        // Row 0 is the right one because the database holds a single campaign.
        QCOMPARE(view.model()->index(0, int(CampaignColumn::SCHEDULED)).data().toString(), QString(QChar(0x2014)));
        selectCampaign(view, *weekly.id);
        QStringList entries;
        const std::unique_ptr<QMenu> menu = view.build_context_menu();
        for (QAction* a : menu->actions())
            entries << a->text();
        // With no run left, the entry must be gone from the menu as well.
        QVERIFY(!entries.contains(S("Cancel Schedule")));
        {
            // The clock is moved to the moment of the cancelled run. The run is then tried in both
            // ways: directly by its booking id, and through the check for runs that are due.
            test::FakeClock clock(next);
            QVERIFY(!scheduler.execute_campaign(*booked.id).executed);
            scheduler.check_pending_jobs();
        }
        QVERIFY(sends.isEmpty());
    }

    // A weekly campaign whose run failed still has its next run booked. Reset to Draft names that run in its
    // question (so does Delete); No changes nothing, Yes cancels the run, and when its time comes nothing is sent.
    void a_stopped_campaign_is_never_sent() {
        Stand st;
        QList<qint64> sends;
        CampaignScheduler& scheduler = get_scheduler(st.session.get(), [&sends](qint64 id) { sends << id; });
        const Campaign weekly = st.add("Weekly news", "failed");
        const DateTime next = DateTime::now().addDays(3);
        ScheduledCampaign booked(*weekly.id, next, S("UTC"), RecurrenceType::WEEKLY);
        BaseRepository<ScheduledCampaign>(*st.session).create(booked);
        st.session->commit();
        CampaignListView view(*st.session);
        // The reset and the delete question end in the same sentence, so it is built once. It
        // gives the time in the booking's zone, UTC.
        const QString line =
            S("The run booked for ") + CampaignTableModel::format_time(next, S("UTC")) + S(" will not go out.");

        auto no = test::answerNextBox(QMessageBox::No);
        view._reset_to_draft(*weekly.id);
        QCOMPARE(no->title, S("Reset to Draft"));
        QCOMPARE(no->text, S("Reset 'Weekly news' to draft?\n\n") + line);
        // No has to leave both halves alone: the campaign's status here and its booking on the
        // next line.
        QCOMPARE(st.get(*weekly.id).status(), S("failed"));
        QVERIFY(CampaignScheduler::booked_run(*st.session, *weekly.id));
        // The question about deleting is only read and answered with No, because the campaign is
        // still needed for the reset below.
        no = test::answerNextBox(QMessageBox::No);
        view._delete_campaign(*weekly.id);
        QCOMPARE(no->text,
                 S("Are you sure you want to delete 'Weekly news'?\n\nThis action cannot be undone. ") + line);

        test::answerNextBox(QMessageBox::Yes);
        view._reset_to_draft(*weekly.id);
        // Yes changes both together. A draft with its run still booked would go out when the time
        // came.
        QCOMPARE(st.get(*weekly.id).status(), S("draft"));
        QVERIFY(!CampaignScheduler::booked_run(*st.session, *weekly.id));
        QCOMPARE(view.model()->index(0, int(CampaignColumn::STATUS)).data().toString(), S("Draft"));
        {
            // At the time of the old run, neither the direct call nor the check for due runs may
            // send anything or move the draft on.
            test::FakeClock clock(next);
            QVERIFY(!scheduler.execute_campaign(*booked.id).executed);
            scheduler.check_pending_jobs();
        }
        QVERIFY(sends.isEmpty());
        QCOMPARE(st.get(*weekly.id).status(), S("draft"));
    }

    // What the list shows of a run comes from its rows: one cut short reads "Partly sent (N of M)" and says what is
    // left (Retry Send is offered), one that sent nothing shows no Sent At, and a recurring campaign's next booked
    // run is its Scheduled For. The stored statuses stay as they are.
    void runs_show_what_their_rows_tell() {
        Stand st;
        std::vector<qint64> people;
        for (int i = 0; i < 7; ++i) {
            Subscriber s(QStringLiteral("p%1@example.org").arg(i));
            // Consent decides who can still be reached, so everybody starts with it; one person
            // loses it further down.
            s.give_consent();
            BaseRepository<Subscriber>(*st.session).create(s);
            people.push_back(*s.id);
        }
        // Writes one delivery row for each status in the list, to the recipients starting at
        // number first. With seven people, first plus the length of the list must not go beyond 7.
        // "queued" matches no branch and leaves the row as it is created.
        const auto rows = [&](qint64 campaign, const QStringList& statuses, int first = 0) {
            for (int i = 0; i < statuses.size(); ++i) {
                DeliveryLog row(campaign, people[size_t(first + i)]);
                if (statuses[i] == S("sent"))
                    row.mark_sent(S("id"));
                else if (statuses[i] == S("failed"))
                    row.mark_failed(S("Connection refused"));
                else if (statuses[i] == S("refused for good"))
                    row.mark_failed(S("550 5.1.1 User unknown"));
                else if (statuses[i] == S("bounced")) {
                    // A mail can bounce only after it was handed over, so the row is marked as
                    // sent first.
                    row.mark_sent(S("id"));
                    row.mark_bounced(S("550 mailbox unknown"));
                } else if (statuses[i] == S("left out"))
                    row.mark_failed(QString::fromLatin1(BatchQueue::NOT_SENT_NO_CONSENT));
                BaseRepository<DeliveryLog>(*st.session).create(row);
            }
        };
        const DateTime stamped = DateTime::fromParts(2031, 5, 1, 9);
        Campaign cut = st.add("Cut short", "failed");
        Campaign none = st.add("Nothing sent", "failed");
        Campaign weekly = st.add("Weekly", "sent");
        Campaign mostly = st.add("Mostly sent", "sent");
        Campaign bounced = st.add("Bounced", "sent");
        Campaign gone = st.add("Gone", "sent");
        Campaign unknown = st.add("Unknown", "sent");
        Campaign sentNow = st.add("Sent now", "sent");
        // All eight get the same stored send time, also the one that sent nothing, to show that
        // the list does not simply repeat what is stored.
        for (Campaign* c : {&cut, &none, &weekly, &mostly, &bounced, &gone, &unknown, &sentNow}) {
            c->set_sent_at(stamped);
            BaseRepository<Campaign>(*st.session).update(*c);
        }
        // Its booking was cancelled by Send Now: the time it was booked for plans nothing any more.
        st.session->exec("UPDATE campaigns SET scheduled_for = ? WHERE id = ?", DateTime::fromParts(2031, 6, 1, 9),
                         *sentNow.id);
        // Seven rows but a total of 6: three sent, two queued and one failed count, the recipient
        // left out for want of consent does not.
        rows(*cut.id, {S("sent"), S("sent"), S("sent"), S("queued"), S("queued"), S("failed"), S("left out")});
        rows(*none.id, {S("failed"), S("failed")});
        // Again the one left out is not counted, so four rows give "2 of 3".
        rows(*mostly.id, {S("sent"), S("sent"), S("failed"), S("left out")});
        rows(*bounced.id, {S("sent"), S("bounced")});
        // The only failed recipient has withdrawn consent since: nobody is left to send to.
        rows(*gone.id, {S("sent"), S("failed")});
        // Number 1 is used in other runs too, so mind who failed where: in "Mostly sent" it is
        // number 2, and "Unknown" starts at number 2, so its failure falls on number 3. Both still
        // have consent and can be offered a new send.
        st.session->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", people[1]);
        // Refused for good, and still consenting: offered again, told apart among the failed (not counted twice).
        rows(*unknown.id, {S("sent"), S("refused for good")}, 2);
        // Sent At is the first send of the run, as the stored time says it (a resume of the rest does not move it).
        const DateTime firstPart = DateTime::fromParts(2031, 4, 30, 8);
        // Only this campaign gets an earlier time than the shared stamp, so its Sent At cell shows
        // that the stored time was used.
        st.session->exec("UPDATE campaigns SET sent_at = ? WHERE id = ?", firstPart, *cut.id);
        const DateTime next = DateTime::fromParts(2031, 5, 8, 9);
        // This campaign has a booked run but no delivery rows, so its status stays plain "Sent".
        ScheduledCampaign booked(*weekly.id, next, S("UTC"), RecurrenceType::WEEKLY);
        BaseRepository<ScheduledCampaign>(*st.session).create(booked);
        st.session->commit();

        CampaignListView view(*st.session);
        // The role is a parameter, so the same lookup serves the shown text and the tooltip.
        const auto cell = [&view](qint64 id, CampaignColumn column, int role = Qt::DisplayRole) {
            for (int r = 0; r < view.model()->rowCount(); ++r)
                if (view.model()->get_campaign(r)->id == id)
                    return view.model()->index(r, int(column)).data(role).toString();
            return QString();
        };
        // Three sent out of the six that count. The stored status is "failed", but a run that
        // reached somebody is not shown as failed.
        QCOMPARE(cell(*cut.id, CampaignColumn::STATUS), S("Partly sent (3 of 6)"));
        QCOMPARE(cell(*cut.id, CampaignColumn::STATUS, Qt::ToolTipRole),
                 S("3 of 6 sent, 2 still queued, 1 failed. Retry Send sends the rest."));
        QCOMPARE(cell(*cut.id, CampaignColumn::SENT), CampaignTableModel::format_time(firstPart));
        QCOMPARE(cell(*mostly.id, CampaignColumn::STATUS), S("Sent with failures (2 of 3)"));
        QCOMPARE(cell(*mostly.id, CampaignColumn::STATUS, Qt::ToolTipRole),
                 S("2 of 3 sent, 1 failed. Send to Failed Recipients sends to the failed ones alone."));
        QCOMPARE(cell(*mostly.id, CampaignColumn::SENT), CampaignTableModel::format_time(stamped));
        // The bounced mail counts as failed, not as sent, which gives 1 of 2.
        QCOMPARE(cell(*bounced.id, CampaignColumn::STATUS), S("Sent with failures (1 of 2)"));
        QCOMPARE(cell(*bounced.id, CampaignColumn::STATUS, Qt::ToolTipRole),
                 S("1 of 2 sent, 1 failed, 1 of them bounced."));
        // The count is the same as for the bounced run; only the tooltip tells that the failed
        // recipient can no longer be reached.
        QCOMPARE(cell(*gone.id, CampaignColumn::STATUS), S("Sent with failures (1 of 2)"));
        QCOMPARE(cell(*gone.id, CampaignColumn::STATUS, Qt::ToolTipRole),
                 S("1 of 2 sent, 1 failed. None of the failed recipients can be reached now (no valid consent)."));
        QCOMPARE(
            cell(*unknown.id, CampaignColumn::STATUS, Qt::ToolTipRole),
            S("1 of 2 sent, 1 failed, 1 of them refused for good. Send to Failed Recipients sends to the failed ones "
              "alone."));
        QCOMPARE(cell(*sentNow.id, CampaignColumn::SCHEDULED), QString(QChar(0x2014)));
        QCOMPARE(cell(*weekly.id, CampaignColumn::STATUS), S("Sent"));
        QCOMPARE(cell(*none.id, CampaignColumn::STATUS), S("Failed"));
        // A send time is stored, yet both recipients failed, so the cell shows the dash.
        QCOMPARE(cell(*none.id, CampaignColumn::SENT), QString(QChar(0x2014)));
        // Its row reads "Sent": the cell of its next run says that it repeats.
        QCOMPARE(cell(*weekly.id, CampaignColumn::SCHEDULED),
                 CampaignTableModel::format_time(next, S("UTC")) + S(" (weekly)"));
        QCOMPARE(cell(*weekly.id, CampaignColumn::SCHEDULED, Qt::ToolTipRole),
                 S("Next run booked for ") + CampaignTableModel::format_time(next, S("UTC")) + S(" (repeats weekly)"));
        QCOMPARE(st.get(*cut.id).status(), S("failed"));
        QCOMPARE(st.get(*mostly.id).status(), S("sent"));
        // The counts bar tells the runs as the Status column does: the cut one and the four sent with failures are
        // partly sent, not failed and not sent to everyone.
        QCOMPARE(view.count_text(S("Failed")), S("1"));
        QCOMPARE(view.count_text(S("Partly sent")), S("5"));
        QCOMPARE(view.count_text(S("Sent")), S("2"));

        // Gives only the texts, because the menu and its actions are gone when the function
        // returns.
        const auto menuOf = [&](qint64 id) {
            selectCampaign(view, id);
            const std::unique_ptr<QMenu> menu = view.build_context_menu();
            QStringList entries;
            for (QAction* a : menu->actions())
                entries << a->text();
            return entries;
        };
        QVERIFY(menuOf(*cut.id).contains(S("Retry Send")));
        // Those whose delivery failed can be sent it again; a run that reached everyone offers nothing of the kind.
        QVERIFY(menuOf(*mostly.id).contains(S("Send to Failed Recipients")));
        QVERIFY(!menuOf(*weekly.id).contains(S("Send to Failed Recipients")));
        QVERIFY(!menuOf(*bounced.id).contains(S("Send to Failed Recipients"))); // a bounce is not sent again
        QVERIFY(!menuOf(*gone.id).contains(S("Send to Failed Recipients")));    // nobody left to reach
        QVERIFY(menuOf(*unknown.id).contains(S("Send to Failed Recipients")));  // offered: the user chooses
        // The spy is set before the entry is triggered, and the menu is kept in a variable this
        // time, since its action has to be alive for trigger().
        QSignalSpy resend(&view, &CampaignListView::resend_failures_requested);
        selectCampaign(view, *mostly.id);
        const std::unique_ptr<QMenu> menu = view.build_context_menu();
        for (QAction* a : menu->actions())
            if (a->text() == S("Send to Failed Recipients"))
                a->trigger();
        QCOMPARE(resend.size(), 1);
        // The signal carries the campaign's id, so the receiver knows which run to send again.
        QCOMPARE(resend.at(0).at(0).toLongLong(), *mostly.id);
        view.resize(1000, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.grab().save(S(VONNEL_BINARY_DIR "/campaign_list_runs.png"));
    }

    // Planned and sent times read in the zone the user chose, named, whatever the computer's zone (Tokyo here); a
    // campaign never scheduled shows its times in the computer's zone, named too. A missed run that waits for the
    // user's decision is not what the list names as planned while the series has a run to come.
    void times_are_named_in_the_zone_chosen() {
        Stand st;
        // Noon on 1 May is "now" for the whole test. That makes the booking of 24 April a missed
        // one and those of 4 and 8 May runs to come.
        test::FakeClock clock(DateTime::fromParts(2028, 5, 1, 12));
        const Campaign weekly = st.add("Weekly news", "sent");
        const Campaign chatham = st.add("Island appeal", "sent");
        const Campaign local = st.add("Local", "sent");
        const Campaign deferred = st.add("Deferred", "scheduled");
        const DateTime sentAt = DateTime::fromParts(2028, 4, 27, 13);
        for (const Campaign* c : {&weekly, &chatham, &local})
            st.session->exec("UPDATE campaigns SET sent_at = ? WHERE id = ?", sentAt, *c->id);
        // Books a weekly run in a given zone and sets its status by hand, so that past runs can be
        // made without running the scheduler.
        const auto book = [&](const Campaign& c, const DateTime& at, const char* zone, const char* status) {
            ScheduledCampaign s(*c.id, at, S(zone), RecurrenceType::WEEKLY);
            s.set_status(S(status));
            BaseRepository<ScheduledCampaign>(*st.session).create(s);
        };
        book(weekly, sentAt, "America/New_York", "completed");
        book(weekly, DateTime::fromParts(2028, 5, 4, 13), "America/New_York", "pending");
        // This campaign has only a finished run and no next one, so its zone has to come from the
        // past booking.
        book(chatham, sentAt, "Pacific/Chatham", "completed");
        // Both bookings are pending, and the missed one is the earlier. Taking simply the first
        // pending run would show 24 April.
        book(deferred, DateTime::fromParts(2028, 4, 24, 13), "Europe/London", "pending");
        book(deferred, DateTime::fromParts(2028, 5, 8, 13), "Europe/London", "pending");
        st.session->commit();

        CampaignListView view(*st.session);
        const auto cell = [&view](qint64 id, CampaignColumn column) {
            for (int r = 0; r < view.model()->rowCount(); ++r)
                if (view.model()->get_campaign(r)->id == id)
                    return view.model()->index(r, int(column)).data().toString();
            return QString();
        };
        // 13:00 UTC is 09:00 in New York in May, when summer time is four hours behind UTC.
        QCOMPARE(cell(*weekly.id, CampaignColumn::SCHEDULED), S("2028-05-04 09:00 EDT (America/New_York) (weekly)"));
        QCOMPARE(cell(*weekly.id, CampaignColumn::SENT), S("2028-04-27 09:00 EDT (America/New_York)"));
        // Chatham is 12 hours 45 minutes ahead here, so 13:00 on 27 April becomes 01:45 on the
        // 28th: the date changes too. The zone has no letters of its own, so the offset is shown.
        QCOMPARE(cell(*chatham.id, CampaignColumn::SENT), S("2028-04-28 01:45 +1245 (Pacific/Chatham)"));
        // No booking gives this campaign a zone, so it is shown in the computer's: 13:00 plus nine
        // hours is 22:00.
        QCOMPARE(cell(*local.id, CampaignColumn::SENT), S("2028-04-27 22:00 JST (Asia/Tokyo)"));
        // London is one hour ahead of UTC in May, so 13:00 reads 14:00, and it is the run of 8 May
        // that is named.
        QCOMPARE(cell(*deferred.id, CampaignColumn::SCHEDULED), S("2028-05-08 14:00 BST (Europe/London) (weekly)"));
    }

    void a_failing_write_rolls_back_and_shows_error() {
        Stand st;
        const Campaign c = st.add("Source", "draft");
        // Added after the source campaign, because the trigger refuses each later insert into the
        // table. It makes the copy fail inside the database with a text that can be recognised.
        st.session->execScript("CREATE TRIGGER refuse BEFORE INSERT ON campaigns "
                               "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
        CampaignListView view(*st.session);
        auto box = test::answerNextBox(QMessageBox::Ok);
        view._duplicate_campaign(*c.id);
        QCOMPARE(box->title, S("Error"));
        QVERIFY(box->text.contains(S("disk is full")));
        // A transaction left open would hold the failed work and get in the way of the next write
        // on this session, which the view shares with the rest.
        QVERIFY(!st.session->inTransaction());
        QCOMPARE(view.count_text(S("Total")), S("1"));
    }

    void the_chosen_sort_survives_refresh_filter_and_search() {
        Stand st;
        // The campaigns are added in the order sent, draft, failed, which differs from the sorted
        // order, so the check cannot pass without sorting.
        st.add("b", "sent");
        st.add("a", "draft");
        st.add("c", "failed");
        CampaignListView view(*st.session);
        view.table()->sortByColumn(int(CampaignColumn::STATUS), Qt::AscendingOrder);
        // Keeps the order of the rows, as that is what the sort has to bring about; names() would
        // hide it.
        const auto order = [&view] {
            QStringList out;
            for (int r = 0; r < view.model()->rowCount(); ++r)
                out << view.model()->get_campaign(r)->status;
            return out;
        };
        // Ascending by status means draft, failed, sent.
        QCOMPARE(order(), (QStringList{S("draft"), S("failed"), S("sent")}));
        view.refresh();
        // The search text changes but, with its spaces cut off, searches for nothing, so all three
        // rows remain and only the order is at stake.
        view.search_edit()->setText(S(" "));
        // Choosing a status and going back to index 0 fills the list twice; the chosen sort has to
        // hold each time.
        view.status_filter()->setCurrentIndex(1);
        view.status_filter()->setCurrentIndex(0);
        QCOMPARE(order(), (QStringList{S("draft"), S("failed"), S("sent")}));
    }
};

// As the class is declared in this .cpp file, its moc output must be included after it for the
// test slots to be found.
QTEST_MAIN(TestCampaignListView)
#include "test_campaign_list_view.moc"
