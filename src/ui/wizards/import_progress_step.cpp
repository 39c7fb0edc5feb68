/*
 * Shows one import from start to end: a title, a line of text, a percentage bar, and a summary
 * with a table of row errors. start_import() resets the page, sets m_running and starts a new
 * worker thread, whose signals come back queued to _on_progress(), _on_finished() and _on_error(),
 * so that widgets are touched on the page's own thread alone. Either of the last two ends the run
 * by clearing m_running and then emits the page's own signal. The summary is one rich-text string,
 * so values read from the file are shortened and escaped before they go in.
 */
#include "ui/wizards/import_progress_step.h"

#include "models/subscriber_name.h"
#include "ui/components/theme_colours.h"
#include "ui/wizards/import_worker.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vonnel {

// Builds the page in its waiting state. The title and text set here are set again by
// start_import(), because _on_finished() and _on_error() overwrite them.
ImportProgressStep::ImportProgressStep(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
    auto* layout = new QVBoxLayout(this);
    m_title = new QLabel(QStringLiteral("Importing Subscribers"), this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    set_themed_style_sheet(m_title, QStringLiteral("font-size: 1.4em; font-weight: bold; color: #2c3e50;"));
    layout->addWidget(m_title);
    m_text = new QLabel(QStringLiteral("Please wait while subscribers are imported..."), this);
    m_text->setObjectName(QStringLiteral("textLabel"));
    // _on_error() puts a message into this label, so it is fixed to plain text: a "<" in the
    // message must show as itself and not start a tag.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    layout->addWidget(m_text);

    auto* progressGroup = new QGroupBox(QStringLiteral("Progress"), this);
    auto* progressLayout = new QVBoxLayout(progressGroup);
    m_bar = new QProgressBar(progressGroup);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    // The bar counts in percent, whatever the number of records; _on_progress() converts, and the
    // exact numbers stand in the label below.
    m_bar->setRange(0, 100);
    m_count = new QLabel(QStringLiteral("0 / 0"), progressGroup);
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_count->setAlignment(Qt::AlignCenter);
    progressLayout->addWidget(m_bar);
    progressLayout->addWidget(m_count);
    layout->addWidget(progressGroup);

    m_resultsGroup = new QGroupBox(QStringLiteral("Results"), this);
    m_resultsGroup->setObjectName(QStringLiteral("resultsGroup"));
    auto* resultsLayout = new QVBoxLayout(m_resultsGroup);
    m_summary = new QLabel(m_resultsGroup);
    m_summary->setObjectName(QStringLiteral("summaryLabel"));
    // The summary is built from HTML tags, so every text that comes from the file must pass
    // through toHtmlEscaped() before it is added in _on_finished().
    m_summary->setTextFormat(Qt::RichText);
    // Lists of rows and values run long: they wrap within the page instead of widening the wizard.
    m_summary->setWordWrap(true);
    m_errorTable = new QTableWidget(0, 3, m_resultsGroup);
    m_errorTable->setObjectName(QStringLiteral("errorTable"));
    m_errorTable->setAccessibleName(QStringLiteral("Errors"));
    m_errorTable->setTabKeyNavigation(false); // Tab leaves the table; the arrows move between its cells
    m_errorTable->setHorizontalHeaderLabels({QStringLiteral("Row"), QStringLiteral("Email"), QStringLiteral("Error")});
    m_errorTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_errorTable->setMaximumHeight(150);
    // Shown only by _on_finished(), and only when the result holds row errors.
    m_errorTable->hide();
    resultsLayout->addWidget(m_summary);
    resultsLayout->addWidget(m_errorTable);
    m_resultsGroup->hide();
    layout->addWidget(m_resultsGroup);
    layout->addStretch();
}

// m_worker is destroyed after this body has run, so the wait here comes before the thread object
// goes. It blocks the calling thread until run() has returned.
ImportProgressStep::~ImportProgressStep() {
    // Never destroy a running thread: its commit must end first.
    if (m_worker)
        m_worker->wait();
}

void ImportProgressStep::start_import(const QString& path, int record_count, ImportSetup setup) {
    // A call during a run is ignored. m_running falls back to false only in _on_finished() and
    // _on_error(), so one of these must arrive before another import can start.
    if (m_running)
        return;
    m_bar->setValue(0);
    m_count->setText(QStringLiteral("0 / %1").arg(record_count));
    m_resultsGroup->hide();
    m_running = true;
    m_failed = false;
    m_title->setText(QStringLiteral("Importing Subscribers"));
    m_text->setText(QStringLiteral("Please wait while subscribers are imported..."));
    // Takes away the red that _on_error() gave this label, so that a new try after a failure does
    // not look like an error.
    set_themed_style_sheet(m_text, QString());
    if (m_worker)
        m_worker->wait(); // the one before has ended: only its thread's last steps remain
    // The assignment destroys the worker of the import before, which is why its thread had to be
    // waited for first. The setup is moved into the new worker and must not be used here
    // afterwards.
    m_worker = std::make_unique<ImportWorker>(path, record_count, std::move(setup));
    // The worker emits from inside run(), on its own thread. Queued delivery runs the slots in the
    // event loop of this page's thread, and connecting before start() means that no signal is
    // missed.
    connect(m_worker.get(), &ImportWorker::progress, this, &ImportProgressStep::_on_progress, Qt::QueuedConnection);
    // This is the worker's own finished signal, which carries the result and hides the one without
    // it in QThread. It does not mean that the thread has ended, hence the waits before a worker
    // is destroyed.
    connect(m_worker.get(), &ImportWorker::finished, this, &ImportProgressStep::_on_finished, Qt::QueuedConnection);
    connect(m_worker.get(), &ImportWorker::error, this, &ImportProgressStep::_on_error, Qt::QueuedConnection);
    m_worker->start();
}

namespace {

// Shortens a value to at most 40 characters, the ellipsis included: one of 45 becomes its first 39
// and the ellipsis, one of 40 stays whole. Call it before toHtmlEscaped(), never after, or the cut
// could fall inside an entity such as "&amp;".
QString elided(const QString& value) {
    constexpr int LONGEST = 40;
    return value.size() <= LONGEST ? value : value.left(LONGEST - 1) + QChar(0x2026);
}

// "row 2 "Y", row 5 "oui"", the first few of them, escaped for the rich-text summary.
QString noteList(const std::vector<ImportCellNote>& notes, bool withValue) {
    // Only the first ten notes are written out; the rest are counted. With 12 notes the text lists
    // ten rows and ends in " and 2 more".
    constexpr size_t SHOWN = 10;
    QStringList parts;
    for (size_t i = 0; i < std::min(SHOWN, notes.size()); ++i)
        // A value is shown as far as it helps to find it: one long run of letters cannot wrap.
        parts << (withValue ? QStringLiteral("row %1 \u201c%2\u201d")
                                  .arg(notes[i].row)
                                  .arg(elided(notes[i].value).toHtmlEscaped())
                            : QStringLiteral("row %1").arg(notes[i].row));
    QString text = parts.join(QStringLiteral(", "));
    if (notes.size() > SHOWN)
        text += QStringLiteral(" and %1 more").arg(notes.size() - SHOWN);
    return text;
}

} // namespace

void ImportProgressStep::_on_progress(int current, int total) {
    // The product is formed in 64 bits, as 30,000,000 records times 100 would overflow an int. 50
    // of 200 gives 25; a total of 0 gives 0 instead of a division by zero.
    m_bar->setValue(total > 0 ? int(qint64(current) * 100 / total) : 0);
    m_count->setText(QStringLiteral("%1 / %2").arg(current).arg(total));
}

void ImportProgressStep::_on_finished(const ImportResult& result) {
    m_running = false;
    // The argument of a queued signal lives only as long as this call, so get_result() needs a
    // copy of its own.
    m_result = result;
    // Set outright, because _on_progress() leaves the bar at 0 when the total is 0.
    m_bar->setValue(100);
    m_title->setText(QStringLiteral("Import Complete"));
    m_text->setText(QStringLiteral("The import has finished. See results below."));
    // The skipped rows include the duplicates, so these are subtracted for the "other" line: 7
    // skipped with 3 duplicates shows 3 and 4.
    const int duplicates = int(result.duplicates.size());
    QString summary = QStringLiteral("<b>Total rows:</b> %1<br>"
                                     "<b>Successfully imported:</b> <span style=\"color: #27ae60;\">%2</span><br>"
                                     "<b>Skipped (duplicates):</b> %3<br>"
                                     "<b>Skipped (other):</b> %4<br>"
                                     "<b>Errors:</b> <span style=\"color: #e74c3c;\">%5</span>")
                          .arg(result.total_rows)
                          .arg(result.imported)
                          .arg(duplicates)
                          .arg(result.skipped - duplicates)
                          .arg(result.errors.size());
    // Who will not be mailed, and why: a file that says who left must never read as a list of recipients.
    if (const int without = result.stored_without_consent(); without > 0) {
        // Each reason stands with its number of rows, and only the first ten are listed: 12
        // reasons end in " and 2 more reasons". The number in the heading still covers them all.
        constexpr size_t SHOWN = 10;
        QStringList reasons;
        for (size_t i = 0; i < std::min(SHOWN, result.without_consent.size()); ++i)
            reasons << QStringLiteral("%1: %2")
                           .arg(elided(result.without_consent[i].reason).toHtmlEscaped())
                           .arg(result.without_consent[i].count);
        QString list = reasons.join(QStringLiteral(", "));
        if (result.without_consent.size() > SHOWN)
            list += QStringLiteral(" and %1 more reasons").arg(result.without_consent.size() - SHOWN);
        summary += QStringLiteral("<br><b>Stored without consent (not sent to):</b> %1<br>%2").arg(without).arg(list);
    }
    // Every row left out, by its row number and why.
    if (!result.no_address.empty())
        summary += QStringLiteral("<br><b>Skipped, no address in the row:</b> %1<br>%2")
                       .arg(result.no_address.size())
                       .arg(noteList(result.no_address, false));
    if (!result.duplicates.empty()) {
        // Duplicates are turned into cell notes, with the address as the value, so that noteList()
        // can write them. It reads only the row and the value, so the third field stays empty.
        std::vector<ImportCellNote> rows;
        for (const ImportDuplicate& d : result.duplicates)
            rows.push_back({d.row, d.email, QString()});
        summary += QStringLiteral("<br><b>Skipped, already stored:</b> %1<br>%2")
                       .arg(result.duplicates.size())
                       .arg(noteList(rows, true));
    }
    if (!result.address_from_other_column.empty()) {
        // Built here and not by noteList(), since the wording differs: the reason field of these
        // entries is what is printed after "from".
        QStringList parts;
        constexpr size_t SHOWN = 10;
        for (size_t i = 0; i < std::min(SHOWN, result.address_from_other_column.size()); ++i)
            parts << QStringLiteral("row %1 from \u201c%2\u201d")
                         .arg(result.address_from_other_column[i].row)
                         .arg(elided(result.address_from_other_column[i].reason).toHtmlEscaped());
        // The remainder is added as one more part, so the join puts a comma before it: 11 entries
        // end in ", and 1 more".
        if (result.address_from_other_column.size() > SHOWN)
            parts << QStringLiteral("and %1 more").arg(result.address_from_other_column.size() - SHOWN);
        summary += QStringLiteral("<br><b>Address taken from another address column (the mapped one was empty):</b> "
                                  "%1<br>%2")
                       .arg(result.address_from_other_column.size())
                       .arg(parts.join(QStringLiteral(", ")));
    }
    if (!result.name_mapped)
        summary += QStringLiteral("<br><b>No column was mapped to a name:</b> the subscribers were stored without "
                                  "names.");
    // Written even when the number is 0, unlike the optional lines around it.
    summary += QStringLiteral("<br><b>Given consent by assumption:</b> %1").arg(result.by_assumption);
    if (result.withdrawn > 0)
        summary += QStringLiteral("<br><b>Consent withdrawn (already stored, the file says they left):</b> %1")
                       .arg(result.withdrawn);
    if (result.withdrawn_said_no > 0)
        summary += QStringLiteral("<br><b>Consent withdrawn (the file says no):</b> %1").arg(result.withdrawn_said_no);
    if (result.kept_without_consent > 0)
        summary += QStringLiteral("<br><b>Kept without consent (already stored without it; the file says yes):</b> %1"
                                  "<br><i>Consent comes back only at the person's own request, not from a file.</i>")
                       .arg(result.kept_without_consent);
    // The consent table repeated, as the rows were read.
    for (const ConsentColumn& c : result.consent_table) {
        QStringList parts;
        // Values that no row held are passed over. A yes in a column that does not decide is shown
        // as "no change", since the reading alone would suggest that consent was given; other
        // readings are named as they are.
        for (const ConsentValue& v : c.values)
            if (v.rows > 0)
                parts << QStringLiteral("%1 %2: %3")
                             .arg(elided(v.shown).toHtmlEscaped())
                             .arg(v.rows)
                             .arg(!c.decides && v.reading == ConsentReading::CONSENT ? QStringLiteral("no change")
                                                                                    : toString(v.reading));
        // A column without a single counted value gets no line. Header and list go in through one
        // arg() call, so that a "%2" inside a header is kept as text and not replaced by the list.
        if (!parts.isEmpty())
            summary += QStringLiteral("<br><b>Read from \u201c%1\u201d:</b> %2")
                           .arg(elided(c.header.trimmed()).toHtmlEscaped(), parts.join(QStringLiteral(", ")));
    }
    if (!result.extra_addresses.empty())
        summary += QStringLiteral("<br><b>Further addresses left out (the first of each cell imported):</b> %1<br>%2")
                       .arg(result.extra_addresses.size())
                       .arg(noteList(result.extra_addresses, true));
    if (!result.system_groups.isEmpty()) {
        QStringList groups;
        for (const auto& [group, rows] : result.system_groups)
            groups << QStringLiteral("%1 (%2)").arg(elided(group).toHtmlEscaped()).arg(rows);
        summary += QStringLiteral("<br><b>Groups of the contacts export left out:</b> %1")
                       .arg(groups.join(QStringLiteral(", ")));
    }
    if (!result.refused_tags.empty()) {
        // The row number is filled in first, then value and reason together in one call, so that a
        // "%3" inside a tag is not taken for the place of the reason.
        constexpr size_t SHOWN = 10;
        QStringList parts;
        for (size_t i = 0; i < std::min(SHOWN, result.refused_tags.size()); ++i)
            parts << QStringLiteral("row %1 \u201c%2\u201d (%3)")
                         .arg(result.refused_tags[i].row)
                         .arg(elided(result.refused_tags[i].value).toHtmlEscaped(),
                              result.refused_tags[i].reason.toHtmlEscaped());
        QString list = parts.join(QStringLiteral(", "));
        if (result.refused_tags.size() > SHOWN)
            list += QStringLiteral(" and %1 more").arg(result.refused_tags.size() - SHOWN);
        summary += QStringLiteral("<br><b>Tags left out (could not be a tag):</b> %1<br>%2")
                       .arg(result.refused_tags.size())
                       .arg(list);
    }
    if (!result.unread_consent.empty())
        summary += QStringLiteral("<br><b>Consent not read as yes or no (stored as no consent):</b> %1<br>%2<br>"
                                  "<i>What such a value means can be set on the mapping page.</i>")
                       .arg(result.unread_consent.size())
                       .arg(noteList(result.unread_consent, true));
    if (!result.unread_consent_dates.empty())
        summary += QStringLiteral("<br><b>Consent dates not read (the import time stored):</b> %1<br>%2")
                       .arg(result.unread_consent_dates.size())
                       .arg(noteList(result.unread_consent_dates, true));
    if (result.undated_consent > 0)
        summary += QStringLiteral("<br><b>Consent without a date (the import time stored):</b> %1")
                       .arg(result.undated_consent);
    // Only row numbers are listed here, without the names themselves.
    if (!result.cut_names.empty())
        summary += QStringLiteral("<br><b>Names cut to %1 characters:</b> %2<br>%3")
                       .arg(SUBSCRIBER_NAME_MAX_LENGTH)
                       .arg(result.cut_names.size())
                       .arg(noteList(result.cut_names, false));
    if (!result.errors.empty()) {
        // At most 20 errors go into the table. The summary's error line still gives the full
        // number, so 35 errors show 20 rows and the note "showing first 20 of 35 errors".
        const int shown = std::min<int>(20, int(result.errors.size()));
        // The rows must exist before setItem() fills them; the table then owns the items.
        m_errorTable->setRowCount(shown);
        for (int i = 0; i < shown; ++i) {
            const ImportRowError& e = result.errors[size_t(i)];
            m_errorTable->setItem(i, 0, new QTableWidgetItem(QString::number(e.row)));
            m_errorTable->setItem(i, 1, new QTableWidgetItem(e.email));
            m_errorTable->setItem(i, 2, new QTableWidgetItem(e.message));
        }
        // This limit and the one for the table rows above must be changed together, or the note
        // would name a wrong number.
        if (result.errors.size() > 20)
            summary += QStringLiteral("<br><i>(showing first 20 of %1 errors)</i>").arg(result.errors.size());
        // Each address and message whole, not the last column stretched over what is left and cut; where they are
        // wider than the page, the table scrolls sideways.
        m_errorTable->resizeColumnsToContents();
        m_errorTable->show();
    }
    m_summary->setText(summary);
    m_resultsGroup->show();
    // Emitted last: a receiver finds is_running() false, get_result() filled and the summary on
    // show.
    emit import_complete(result);
}

// Ends a run that stored nothing. The results group stays hidden, as start_import() left it, and
// the reason appears in the text above the bar.
void ImportProgressStep::_on_error(const QString& message) {
    m_running = false;
    m_failed = true;
    // The import was undone as a whole: a bar at the rows read would look like a finished import.
    m_bar->setValue(0);
    m_count->setText(QStringLiteral("No subscribers were imported"));
    m_title->setText(QStringLiteral("Import Failed"));
    m_text->setText(QStringLiteral("An error occurred: %1").arg(message));
    set_themed_style_sheet(m_text, QStringLiteral("color: #e74c3c;"));
    // The flags are set before this, so a receiver may call start_import() again at once and is
    // not turned away by the m_running check.
    emit import_failed(message);
}

} // namespace vonnel
