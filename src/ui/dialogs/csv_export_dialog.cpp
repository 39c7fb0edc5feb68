/*
 * Lets the user choose fields, subscribers, format and destination, then runs the export on a
 * worker thread and reports how it went. Subscriber and segment counts are read once, while the
 * dialog is constructed, and feed the labels, the summary and the Export button; the session is
 * not kept. Changes to the choices lead back to the preview or the button update. m_running marks
 * an export under way and m_closePending a wish to close during it; the worker's final signal
 * clears the first and then honours the second.
 */
#include "ui/dialogs/csv_export_dialog.h"

#include "models/database.h"
#include "models/database_error_text.h"
#include "repositories/subscriber_repository.h"
#include "services/segmentation/segment_repository.h"
#include "ui/components/message_box.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.csv_export_dialog");
    return l;
}

} // namespace

CSVExportDialog::CSVExportDialog(Session& session, QWidget* parent)
    : HelpButtonMixin<CSVExportDialog, QDialog>(parent) {
    // A failed count does not stop the dialog from opening. The error text is kept in
    // m_countError, which from then on also serves as the flag that the counts are unknown.
    try {
        _load_counts(session);
    } catch (const std::exception& e) {
        // A segment count may have begun to store itself on the shared session: nothing of it stays.
        try {
            // The rollback may itself throw. That second exception is swallowed so the constructor
            // goes on and the user is told of the first error.
            session.rollback();
        } catch (...) {
        }
        logger()->error("Failed to count subscribers for export: {}", e.what());
        m_countError = database_error_text(e);
        // The failure may have come halfway, for instance after the totals but during the segment
        // counts. Everything is reset so that no partial figures or segments reach the widgets.
        m_totalCount = m_consentedCount = m_unconsentedCount = 0;
        m_segments.clear();
        m_segmentCounts.clear();
    }
    // Must follow the counting, because the radio labels and the segment list are built from its
    // results. The preview comes last since it reads the finished widgets.
    _setup_ui();
    _connect_signals();
    _update_preview();
    // The timer has this dialog as its context object, so the message is dropped if the dialog is
    // destroyed before the event loop gets to it.
    if (!m_countError.isEmpty()) {
        // Shown once the dialog is up, over it: the export itself reads the database again and may work.
        QTimer::singleShot(0, this, [this] {
            MessageBox::open(QMessageBox::Critical, this, QStringLiteral("Database Error"),
                             QStringLiteral("The subscribers could not be counted: %1").arg(m_countError));
        });
    }
    logger()->info("CSVExportDialog initialized");
}

void CSVExportDialog::_load_counts(Session& session) {
    SubscriberRepository subscribers(session);
    m_totalCount = subscribers.count();
    m_consentedCount = subscribers.count_consented();
    // Derived and not queried, so the two parts add up to the total: 120 subscribers with 45
    // consented leave 75.
    m_unconsentedCount = m_totalCount - m_consentedCount;
    SegmentRepository segments(session);
    for (const Segment& s : segments.list_all(true)) {
        // The id is both the key of the counts and the value the combo hands back, so a segment
        // without one could not be chosen and is left out.
        if (!s.id)
            continue;
        m_segments.emplace_back(*s.id, s.name());
        m_segmentCounts.insert(*s.id, segments.count_members(*s.id));
    }
}

// Gives " (120)" for a known count and nothing when counting failed, so the zeros set by the
// constructor are not shown as real figures.
QString CSVExportDialog::_count_suffix(qint64 count) const {
    return m_countError.isEmpty() ? QStringLiteral(" (%1)").arg(count) : QString();
}

// The body runs before the members are destroyed, so the worker's thread has ended by the time its
// object goes. This blocks the calling thread. done() already holds back an ordinary close, so the
// wait matters when the dialog is deleted in another way, such as by its parent.
CSVExportDialog::~CSVExportDialog() {
    // The worker thread must never be destroyed while it runs.
    if (m_worker)
        m_worker->wait();
}

void CSVExportDialog::_setup_ui() {
    setWindowTitle(QStringLiteral("Export Subscribers to CSV"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(16);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_body(body, this), 1);
    // Two columns, so that at the default font every choice is in view on a 1280x800 screen without scrolling.
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    layout->addLayout(columns);

    auto* fieldsGroup = new QGroupBox(QStringLiteral("Fields to Export"), this);
    auto* fieldsLayout = new QVBoxLayout(fieldsGroup);
    // Every field gets a box here. _get_selected_fields relies on that: it dereferences the box of
    // each field from the same list without a null check.
    for (ExportField f : all_export_fields()) {
        auto* box = new QCheckBox(field_label(f), fieldsGroup);
        box->setObjectName(QStringLiteral("field_") + toString(f));
        // The defaults make a backup: consent and its date come back with an import's defaults.
        box->setChecked(f == ExportField::EMAIL || f == ExportField::NAME || f == ExportField::TAGS ||
                        f == ExportField::CONSENT_STATUS || f == ExportField::CONSENT_DATE);
        m_fieldChecks.insert(f, box);
        fieldsLayout->addWidget(box);
    }
    auto* selectRow = new QHBoxLayout;
    auto* selectAll = new QPushButton(QStringLiteral("Select All"), fieldsGroup);
    selectAll->setObjectName(QStringLiteral("selectAllButton"));
    auto* selectNone = new QPushButton(QStringLiteral("Select None"), fieldsGroup);
    selectNone->setObjectName(QStringLiteral("selectNoneButton"));
    selectRow->addWidget(selectAll);
    selectRow->addWidget(selectNone);
    selectRow->addStretch();
    fieldsLayout->addLayout(selectRow);
    connect(selectAll, &QPushButton::clicked, this, &CSVExportDialog::_select_all_fields);
    connect(selectNone, &QPushButton::clicked, this, &CSVExportDialog::_select_no_fields);
    left->addWidget(fieldsGroup);
    left->addStretch();

    auto* filterGroup = new QGroupBox(QStringLiteral("Subscribers to Export"), this);
    auto* filterLayout = new QVBoxLayout(filterGroup);
    // The group gives the four radios one common buttonClicked signal, and keeps exactly one of
    // them checked.
    m_filterGroup = new QButtonGroup(this);
    m_allRadio = new QRadioButton(QStringLiteral("All subscribers") + _count_suffix(m_totalCount), filterGroup);
    m_consentedRadio =
        new QRadioButton(QStringLiteral("Consented subscribers only") + _count_suffix(m_consentedCount), filterGroup);
    m_unconsentedRadio = new QRadioButton(
        QStringLiteral("Unconsented subscribers only") + _count_suffix(m_unconsentedCount), filterGroup);
    m_segmentRadio = new QRadioButton(QStringLiteral("Segment:"), filterGroup);
    m_allRadio->setObjectName(QStringLiteral("allRadio"));
    m_consentedRadio->setObjectName(QStringLiteral("consentedRadio"));
    m_unconsentedRadio->setObjectName(QStringLiteral("unconsentedRadio"));
    m_segmentRadio->setObjectName(QStringLiteral("segmentRadio"));
    m_allRadio->setChecked(true);
    for (QRadioButton* r : {m_allRadio, m_consentedRadio, m_unconsentedRadio, m_segmentRadio})
        m_filterGroup->addButton(r);
    filterLayout->addWidget(m_allRadio);
    filterLayout->addWidget(m_consentedRadio);
    filterLayout->addWidget(m_unconsentedRadio);
    auto* segmentRow = new QHBoxLayout;
    segmentRow->addWidget(m_segmentRadio);
    m_segmentCombo = new QComboBox(filterGroup);
    m_segmentCombo->setObjectName(QStringLiteral("segmentCombo"));
    // Segment names can be long; the list elides them instead of widening the dialog past the screen.
    m_segmentCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_segmentCombo->setMinimumContentsLength(30);
    // The placeholder is added without item data, so _get_selected_segment_id finds no valid id in
    // it. Real entries carry the segment id as data. With no segments the radio is disabled too,
    // so the placeholder cannot be picked as a filter.
    if (m_segments.empty()) {
        m_segmentCombo->addItem(QStringLiteral("No segments available"));
        m_segmentRadio->setEnabled(false);
    } else {
        for (const auto& [id, name] : m_segments)
            m_segmentCombo->addItem(QStringLiteral("%1 (%2)").arg(name).arg(m_segmentCounts.value(id)), id);
    }
    // Matches the initial choice of all subscribers; _on_filter_changed enables the list when the
    // segment radio is chosen.
    m_segmentCombo->setEnabled(false);
    segmentRow->addWidget(m_segmentCombo, 1);
    filterLayout->addLayout(segmentRow);
    right->addWidget(filterGroup);

    auto* formatGroup = new QGroupBox(QStringLiteral("Export Format"), this);
    auto* form = new QFormLayout(formatGroup);
    // The label is for the user, the item data for the export. _on_export takes the first
    // character of the data, so an entry added here needs non-empty data, and only one character
    // of it is used.
    m_delimiterCombo = new QComboBox(formatGroup);
    m_delimiterCombo->setObjectName(QStringLiteral("delimiterCombo"));
    m_delimiterCombo->addItem(QStringLiteral("Comma (,)"), QStringLiteral(","));
    m_delimiterCombo->addItem(QStringLiteral("Semicolon (;)"), QStringLiteral(";"));
    m_delimiterCombo->addItem(QStringLiteral("Tab"), QStringLiteral("\t"));
    m_delimiterCombo->addItem(QStringLiteral("Pipe (|)"), QStringLiteral("|"));
    form->addRow(QStringLiteral("Delimiter:"), m_delimiterCombo);
    m_encodingCombo = new QComboBox(formatGroup);
    m_encodingCombo->setObjectName(QStringLiteral("encodingCombo"));
    m_encodingCombo->addItem(QStringLiteral("UTF-8"), QStringLiteral("utf-8"));
    m_encodingCombo->addItem(QStringLiteral("UTF-8 with BOM"), QStringLiteral("utf-8-sig"));
    m_encodingCombo->addItem(QStringLiteral("Latin-1 (ISO-8859-1)"), QStringLiteral("latin-1"));
    m_encodingCombo->addItem(QStringLiteral("Windows-1252"), QStringLiteral("cp1252"));
    form->addRow(QStringLiteral("Encoding:"), m_encodingCombo);
    m_headerCheck = new QCheckBox(QStringLiteral("Include header row"), formatGroup);
    m_headerCheck->setObjectName(QStringLiteral("headerCheck"));
    m_headerCheck->setChecked(true);
    form->addRow(QString(), m_headerCheck);
    right->addWidget(formatGroup);

    auto* destGroup = new QGroupBox(QStringLiteral("Destination"), this);
    auto* destLayout = new QHBoxLayout(destGroup);
    m_pathEdit = new QLineEdit(destGroup);
    m_pathEdit->setObjectName(QStringLiteral("pathEdit"));
    // The path can be changed only through Browse, so it always comes from the save dialog.
    m_pathEdit->setReadOnly(true);
    m_pathEdit->setPlaceholderText(QStringLiteral("Select destination file..."));
    m_pathEdit->setAccessibleName(destGroup->title());
    m_browseButton = new QPushButton(QStringLiteral("Browse..."), destGroup);
    destLayout->addWidget(m_pathEdit, 1);
    destLayout->addWidget(m_browseButton);
    right->addWidget(destGroup);
    right->addStretch();
    // From here rows go into the outer layout, below the scroll area. The summary, progress and
    // buttons therefore stay in view while the choices above them scroll.
    layout = outer;

    m_summaryLabel = new QLabel(this);
    m_summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    m_summaryLabel->setTextFormat(Qt::RichText);
    set_themed_style_sheet(m_summaryLabel, QStringLiteral("QLabel { padding: 12px; background-color: #f8f9fa; border: "
                                                          "1px solid #dee2e6; border-radius: 4px; color: #495057; }"));
    layout->addWidget(m_summaryLabel);

    m_progressArea = new QWidget(this);
    m_progressArea->setObjectName(QStringLiteral("progressArea"));
    auto* progressLayout = new QVBoxLayout(m_progressArea);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progressBar = new QProgressBar(m_progressArea);
    m_progressBar->setRange(0, 100);
    m_progressLabel = new QLabel(QStringLiteral("Exporting..."), m_progressArea);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    m_progressLabel->setAlignment(Qt::AlignCenter);
    // The label also shows error messages from the worker, and these must not be read as markup.
    m_progressLabel->setTextFormat(Qt::PlainText);
    progressLayout->addWidget(m_progressBar);
    progressLayout->addWidget(m_progressLabel);
    m_progressArea->hide();
    layout->addWidget(m_progressArea);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_exportButton = new QPushButton(QStringLiteral("Export"), this);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setDefault(true);
    // There is no destination yet, so there is nothing to export to. _update_export_button decides
    // from then on.
    m_exportButton->setEnabled(false);
    set_themed_style_sheet(
        m_exportButton,
        QStringLiteral("QPushButton { background-color: #3498db; color: white; font-weight: bold; padding: 8px 24px; "
                       "border: none; border-radius: 4px; } QPushButton:hover { background-color: #2980b9; } "
                       "QPushButton:pressed { background-color: #1c5980; } "
                       "QPushButton:disabled { background-color: #bdc3c7; }"));
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_exportButton);
    layout->addLayout(buttons);
    size_to_screen(this);
}

void CSVExportDialog::_connect_signals() {
    for (QCheckBox* box : m_fieldChecks)
        connect(box, &QCheckBox::stateChanged, this, [this] { _update_preview(); });
    connect(m_segmentCombo, &QComboBox::currentIndexChanged, this, [this] { _update_preview(); });
    // buttonClicked does not fire when code calls setChecked. Code that switches a filter radio
    // itself has to call _on_filter_changed as well.
    connect(m_filterGroup, &QButtonGroup::buttonClicked, this, [this] { _on_filter_changed(); });
    connect(m_pathEdit, &QLineEdit::textChanged, this, [this] { _update_export_button(); });
    connect(m_browseButton, &QPushButton::clicked, this, &CSVExportDialog::_on_browse);
    // reject() ends in done(), which is overridden below, so Cancel during an export waits like
    // any other close.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_exportButton, &QPushButton::clicked, this, &CSVExportDialog::_on_export);
}

void CSVExportDialog::_select_all_fields() {
    for (QCheckBox* box : m_fieldChecks)
        box->setChecked(true);
}

void CSVExportDialog::_select_no_fields() {
    // Email stays ticked, and is ticked if it was not, so the button leaves one field selected and
    // the export possible.
    for (auto it = m_fieldChecks.begin(); it != m_fieldChecks.end(); ++it)
        it.value()->setChecked(it.key() == ExportField::EMAIL);
}

void CSVExportDialog::_on_browse() {
    // The time down to the second keeps proposals made at different moments from sharing a name.
    const QString proposal = QStringLiteral("subscribers_export_") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                             QStringLiteral(".csv");
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Subscribers"), proposal,
                                                      QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    // An empty path means the user cancelled; the destination chosen before is kept.
    if (path.isEmpty())
        return;
    m_pathEdit->setText(path);
    _update_export_button(); // also when the same file is chosen again after an export
}

QList<ExportField> CSVExportDialog::_get_selected_fields() const {
    QList<ExportField> out;
    // Walks all_export_fields() and not the map of boxes, so the result has that function's order,
    // whatever order the boxes were ticked in.
    for (ExportField f : all_export_fields())
        if (m_fieldChecks.value(f)->isChecked())
            out << f;
    return out;
}

void CSVExportDialog::_on_filter_changed() {
    m_segmentCombo->setEnabled(m_segmentRadio->isChecked());
    _update_preview();
}

ExportFilter CSVExportDialog::_get_filter_type() const {
    if (m_consentedRadio->isChecked())
        return ExportFilter::CONSENTED;
    if (m_unconsentedRadio->isChecked())
        return ExportFilter::UNCONSENTED;
    if (m_segmentRadio->isChecked())
        return ExportFilter::SEGMENT;
    return ExportFilter::ALL;
}

std::optional<qint64> CSVExportDialog::_get_selected_segment_id() const {
    // The combo has a current entry even while another filter is chosen. Testing the radio first
    // keeps that id from being passed to the worker with a filter it does not belong to.
    if (!m_segmentRadio->isChecked())
        return std::nullopt;
    const QVariant id = m_segmentCombo->currentData();
    if (!id.isValid())
        return std::nullopt;
    return id.toLongLong();
}

qint64 CSVExportDialog::_get_subscriber_count() const {
    // Uses the figures read when the dialog opened, so later changes in the database do not show.
    // A segment filter without a valid id counts as 0, which keeps Export disabled while the
    // counts are known.
    switch (_get_filter_type()) {
    case ExportFilter::ALL:
        return m_totalCount;
    case ExportFilter::CONSENTED:
        return m_consentedCount;
    case ExportFilter::UNCONSENTED:
        return m_unconsentedCount;
    case ExportFilter::SEGMENT: {
        const auto id = _get_selected_segment_id();
        return id ? m_segmentCounts.value(*id, 0) : 0;
    }
    }
    return 0;
}

void CSVExportDialog::_update_preview() {
    const QList<ExportField> fields = _get_selected_fields();
    // Returns before _update_export_button, so the button has to be disabled here as well.
    if (fields.isEmpty()) {
        m_summaryLabel->setText(QStringLiteral("Please select at least one field to export."));
        m_exportButton->setEnabled(false);
        return;
    }
    QStringList names;
    for (ExportField f : fields)
        names << field_label(f);
    // The label is rich text, so the field names are escaped before they go between the tags.
    m_summaryLabel->setText(
        QStringLiteral("<b>Export Summary:</b><br>Subscribers: %1<br>Fields: %2<br>Columns: %3")
            .arg(m_countError.isEmpty() ? QString::number(_get_subscriber_count()) : QStringLiteral("not known"))
            .arg(names.join(QStringLiteral(", ")).toHtmlEscaped())
            .arg(fields.size()));
    _update_export_button();
}

void CSVExportDialog::_update_export_button() {
    // Without counts the export is left to find out for itself whom it matches.
    m_exportButton->setEnabled(!m_running && !m_pathEdit->text().isEmpty() && !_get_selected_fields().isEmpty() &&
                               (!m_countError.isEmpty() || _get_subscriber_count() > 0));
}

void CSVExportDialog::_on_export() {
    const QString destination = m_pathEdit->text();
    // Checked again although the button is normally disabled in these cases: a second worker must
    // not start while one runs.
    if (destination.isEmpty() || m_running)
        return;
    const QList<ExportField> fields = _get_selected_fields();
    if (fields.isEmpty()) {
        MessageBox::open(QMessageBox::Warning, this, QStringLiteral("No Fields Selected"),
                         QStringLiteral("Please select at least one field to export."));
        return;
    }
    // Clears what an earlier run left behind, including the colour of its success or error text.
    m_progressArea->show();
    m_progressBar->setValue(0);
    m_progressLabel->setText(QStringLiteral("Exporting..."));
    m_progressLabel->setStyleSheet(QString());
    // Set before the worker starts, so that done() and _update_export_button already treat the
    // export as under way.
    m_running = true;
    m_exportButton->setEnabled(false);
    m_cancelButton->setText(QStringLiteral("Close"));

    // The previous worker's final signal clears m_running, but its thread may still be returning
    // from its work. Waiting lets it end before the assignment below destroys it.
    if (m_worker)
        m_worker->wait();
    // The choices are read from the widgets here, on the dialog's own thread, and handed over as
    // arguments. The worker is not given the dialog's session.
    m_worker = std::make_unique<ExportWorker>(
        destination, fields, _get_filter_type(), m_delimiterCombo->currentData().toString().at(0),
        m_encodingCombo->currentData().toString(), m_headerCheck->isChecked(), _get_selected_segment_id());
    // Queued delivery runs the slots on the dialog's thread, where widgets may be touched.
    // Connecting before start() means no early signal is missed.
    connect(m_worker.get(), &ExportWorker::progress, this, &CSVExportDialog::_on_progress, Qt::QueuedConnection);
    connect(m_worker.get(), &ExportWorker::finished, this, &CSVExportDialog::_on_finished, Qt::QueuedConnection);
    connect(m_worker.get(), &ExportWorker::error, this, &CSVExportDialog::_on_error, Qt::QueuedConnection);
    m_worker->start();
}

void CSVExportDialog::_on_progress(int current, int total) {
    // Multiplied as qint64 because int would overflow above about 21 million rows. 250 of 1000
    // gives 25; a total of 0 gives 0 instead of a division by zero.
    m_progressBar->setValue(total > 0 ? int(qint64(current) * 100 / total) : 0);
    m_progressLabel->setText(QStringLiteral("Exporting... %1 / %2").arg(current).arg(total));
}

void CSVExportDialog::_on_finished(int count) {
    // Export is not enabled again here. It stays off until a changed choice or a new pick in
    // Browse calls _update_export_button, so the same export is not repeated by a stray click.
    m_running = false;
    m_progressBar->setValue(100);
    if (count == 0) {
        // Nobody matched at the moment of export: nothing was written, and the user is told so.
        m_progressLabel->setText(QString::fromLatin1(NOTHING_EXPORTED_TEXT));
        set_themed_style_sheet(m_progressLabel, QStringLiteral("color: #e67e22;"));
    } else {
        m_progressLabel->setText(QStringLiteral("Exported %1 subscribers successfully!").arg(count));
        set_themed_style_sheet(m_progressLabel, QStringLiteral("color: #27ae60;"));
    }
    logger()->info("Export completed: {} subscribers", count);
    // Emitted before the pending close is handled, so receivers learn the count even when the
    // dialog is about to close as rejected.
    emit export_completed(count);
    // The user asked to close during the export. The close is carried out now, and returning keeps
    // a message box from opening over a closed dialog.
    if (m_closePending) {
        QDialog::done(QDialog::Rejected);
        return;
    }
    if (count == 0)
        MessageBox::open(QMessageBox::Information, this, QStringLiteral("Nothing to Export"),
                         QString::fromLatin1(NOTHING_EXPORTED_TEXT));
    else
        MessageBox::open(
            QMessageBox::Information, this, QStringLiteral("Export Complete"),
            QStringLiteral("Successfully exported %1 subscribers to:\n\n%2").arg(count).arg(m_pathEdit->text()));
}

void CSVExportDialog::_on_error(const QString& message) {
    m_running = false;
    m_progressLabel->setText(QStringLiteral("Export failed: %1").arg(message));
    set_themed_style_sheet(m_progressLabel, QStringLiteral("color: #e74c3c;"));
    if (m_closePending) {
        QDialog::done(QDialog::Rejected);
        return;
    }
    // Unlike after a success, the button comes back at once so the user can try again with the
    // same settings.
    m_exportButton->setEnabled(true);
    MessageBox::open(QMessageBox::Critical, this, QStringLiteral("Export Error"),
                     QStringLiteral("An error occurred during export:\n\n%1").arg(message));
}

void CSVExportDialog::done(int result) {
    // The requested result is dropped: the delayed close in _on_finished or _on_error uses
    // Rejected. Those two call QDialog::done directly and so do not come back through this
    // override.
    if (m_running) {
        // Closing now would leave the worker without its dialog: wait for its end, then close.
        m_closePending = true;
        // One request is enough, so the button is disabled while the dialog waits. The worker is
        // not told to stop; it runs to its end.
        m_cancelButton->setEnabled(false);
        m_progressLabel->setText(QStringLiteral("Finishing the export before closing..."));
        return;
    }
    HelpButtonMixin<CSVExportDialog, QDialog>::done(result);
}

} // namespace vonnel
