/*
 * Collects a scope, a set of columns, a header choice and a file path, and passes them on as
 * ExportOptions without writing a file itself. The constructor builds the widgets from three
 * counts, then connects the buttons. Export runs _on_export(), which checks the columns, asks for
 * a path through get_export_options(), emits export_requested and accepts. The opener reports the
 * result back through show_success() or show_error().
 */
#include "ui/dialogs/export_subscriber_dialog.h"

#include "services/subscriber_export_service.h"
#include "ui/components/count_text.h"
#include "ui/components/message_box.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.export_subscriber_dialog");
    return l;
}

} // namespace

// One table drives both the checkboxes and the export: its order is the order on screen and the
// order of the ids in ExportOptions. A row holds the label, the id and whether the box starts
// ticked.
const std::vector<ExportSubscriberDialog::Column>& ExportSubscriberDialog::AVAILABLE_COLUMNS() {
    static const std::vector<Column> columns{{"Email", "email", true},
                                             {"Name", "name", true},
                                             {"Tags", "tags", true},
                                             {"Consent Status", "consent_status", true},
                                             {"Opt-in Date", "consent_date", true}};
    return columns;
}

ExportSubscriberDialog::ExportSubscriberDialog(int selected_count, int filtered_count, int total_count, QWidget* parent)
    : HelpButtonMixin(parent), m_selectedCount(selected_count), m_filteredCount(filtered_count),
      m_totalCount(total_count) {
    // The widgets must exist before the signals are connected, since _connect_signals() uses
    // m_buttons. The counts are written into the labels here and are not refreshed later.
    _setup_ui();
    _connect_signals();
    logger()->debug("ExportSubscriberDialog initialized: selected={}, filtered={}, total={}", m_selectedCount,
                    m_filteredCount, m_totalCount);
}

void ExportSubscriberDialog::_setup_ui() {
    setWindowTitle(QStringLiteral("Export Subscribers"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* scopeGroup = new QGroupBox(QStringLiteral("Export Scope"), this);
    scopeGroup->setObjectName(QStringLiteral("scopeGroup"));
    auto* scopeLayout = new QVBoxLayout(scopeGroup);
    m_selectedRadio = new QRadioButton(
        QStringLiteral("Selected subscribers only (%1 selected)").arg(count_text(m_selectedCount)), scopeGroup);
    m_selectedRadio->setObjectName(QStringLiteral("selectedRadio"));
    // A scope with nobody in it cannot be picked: with 0 selected and 3 matching, the first choice
    // is greyed out and the second is open. "All subscribers" is not disabled even at 0, so the
    // default chosen below is always available.
    m_selectedRadio->setEnabled(m_selectedCount > 0);
    m_filteredRadio = new QRadioButton(
        QStringLiteral("Filtered subscribers (%1 matching)").arg(count_text(m_filteredCount)), scopeGroup);
    m_filteredRadio->setObjectName(QStringLiteral("filteredRadio"));
    m_filteredRadio->setEnabled(m_filteredCount > 0);
    m_allRadio =
        new QRadioButton(QStringLiteral("All subscribers (%1 total)").arg(count_text(m_totalCount)), scopeGroup);
    m_allRadio->setObjectName(QStringLiteral("allRadio"));
    m_allRadio->setChecked(true);
    // The group is exclusive, so checking one radio button clears the others; _get_scope() relies
    // on this when it tests them in turn.
    auto* scopeButtons = new QButtonGroup(scopeGroup);
    for (QRadioButton* radio : {m_selectedRadio, m_filteredRadio, m_allRadio}) {
        scopeButtons->addButton(radio);
        scopeLayout->addWidget(radio);
    }
    layout->addWidget(scopeGroup);

    auto* columnGroup = new QGroupBox(QStringLiteral("Columns to Export"), this);
    columnGroup->setObjectName(QStringLiteral("columnGroup"));
    auto* columnLayout = new QVBoxLayout(columnGroup);
    for (const Column& column : AVAILABLE_COLUMNS()) {
        auto* check = new QCheckBox(QString::fromLatin1(column.label), columnGroup);
        check->setObjectName(QString::fromLatin1(column.id));
        check->setChecked(column.checked);
        columnLayout->addWidget(check);
        // Keyed by the same id that _get_selected_columns() looks up. Every row of the table needs
        // its entry here, because the lookup gives a null pointer for an unknown id and the result
        // is used unchecked.
        m_columnChecks.insert(QString::fromLatin1(column.id), check);
    }
    layout->addWidget(columnGroup);

    m_headerCheck = new QCheckBox(QStringLiteral("Include header row"), this);
    m_headerCheck->setObjectName(QStringLiteral("headerCheck"));
    m_headerCheck->setChecked(true);
    layout->addWidget(m_headerCheck);

    // The export service writes UTF-8 with a byte-order mark (that is what lets Excel read it as UTF-8).
    auto* note = new QLabel(
        QStringLiteral("The file will be saved as UTF-8 CSV with a byte-order mark, compatible with Excel."), this);
    note->setObjectName(QStringLiteral("noteLabel"));
    note->setWordWrap(true);
    set_themed_style_sheet(note, QStringLiteral("color: gray; font-size: 0.85em;"));
    layout->addWidget(note);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    // The accept role makes a click raise the box's accepted signal. That signal leads to
    // _on_export() and not straight to accept(), so the dialog can stay open when columns or a
    // path are missing.
    m_exportButton = m_buttons->addButton(QStringLiteral("Export..."), QDialogButtonBox::AcceptRole);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setDefault(true);
    layout->addWidget(m_buttons);
    size_to_screen(this);
}

void ExportSubscriberDialog::_connect_signals() {
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ExportSubscriberDialog::_on_export);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ExportScope ExportSubscriberDialog::_get_scope() const {
    if (m_selectedRadio->isChecked())
        return ExportScope::SELECTED;
    if (m_filteredRadio->isChecked())
        return ExportScope::FILTERED;
    // "All" is also the answer if neither of the other two is checked.
    return ExportScope::ALL;
}

QStringList ExportSubscriberDialog::_get_selected_columns() const {
    QStringList columns;
    // Walks the table and not the map, so the result follows the table's order whatever order the
    // boxes were ticked in: ticking Tags and then Email gives "email", "tags".
    for (const Column& column : AVAILABLE_COLUMNS()) {
        const QString id = QString::fromLatin1(column.id);
        if (m_columnChecks.value(id)->isChecked())
            columns << id;
    }
    return columns;
}

bool ExportSubscriberDialog::include_header() const {
    return m_headerCheck->isChecked();
}

// Opens the file picker, so each call asks the user again. Cancelling gives an empty path and so
// no options; whenever options are returned, file_path is set. The columns are not checked here: a
// caller other than _on_export() may get an empty list.
std::optional<ExportOptions> ExportSubscriberDialog::get_export_options() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save CSV File"),
                                                      SubscriberExportService::generate_default_filename(),
                                                      QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return std::nullopt;
    return ExportOptions{_get_scope(), _get_selected_columns(), include_header(), path};
}

void ExportSubscriberDialog::_on_export() {
    // Checked before the picker opens, so nobody chooses a file for an export without columns. The
    // dialog stays open for another try.
    if (_get_selected_columns().isEmpty()) {
        MessageBox::warning(this, QStringLiteral("No Columns Selected"),
                            QStringLiteral("Please select at least one column to export."));
        return;
    }
    const std::optional<ExportOptions> options = get_export_options();
    if (!options) {
        logger()->debug("Export cancelled: no file selected");
        // Cancelling the picker leaves this dialog open with its choices intact.
        return;
    }
    logger()->info("Export requested: scope={}, columns={}, file={}", toString(options->scope), options->columns.size(),
                   *options->file_path);
    // Directly connected receivers run before accept(), while the dialog is still open. The
    // options go by reference to a local object, which lives until this method returns.
    emit export_requested(*options);
    accept();
}

void ExportSubscriberDialog::show_success(qint64 record_count, const QString& file_path) {
    // Both values go into one arg() call, which replaces the two markers in a single pass; a path
    // that itself contains "%1" is therefore shown unchanged.
    MessageBox::information(
        this, QStringLiteral("Export Complete"),
        QStringLiteral("Successfully exported %1 subscribers to:\n%2").arg(count_text(record_count), file_path));
    // Passes on the count and path given by the caller, after the call that shows the message.
    emit export_completed(record_count, file_path);
}

// Shows the reason only: it emits no signal and does not close the dialog or change its result.
void ExportSubscriberDialog::show_error(const QString& error_message) {
    MessageBox::critical(this, QStringLiteral("Export Failed"),
                         QStringLiteral("Failed to export subscribers:\n%1").arg(error_message));
}

} // namespace vonnel
