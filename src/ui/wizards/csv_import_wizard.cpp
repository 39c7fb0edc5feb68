/*
 * Drives a three-page modal dialog that takes a CSV file, a column mapping and then an import. The
 * stack's index is the wizard's state: _go_next and _go_back move it, and _update_ui derives the
 * step labels and buttons from it and from what the pages report. A chosen file's headers and
 * first record wait in members until the mapping page is opened, and _start_import combines the
 * choices of both pages. Every way of closing passes through done(), which holds the close back
 * while an import runs.
 */
#include "ui/wizards/csv_import_wizard.h"

#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"

#include "ui/wizards/column_mapping_step.h"
#include "ui/wizards/file_selection_step.h"
#include "ui/wizards/import_progress_step.h"
#include "utils/logging.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vonnel {

namespace {
// The logger is looked up on the first call and kept for later ones.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.csv_import_wizard");
    return l;
}
} // namespace

CSVImportWizard::CSVImportWizard(Session& session, QWidget* parent, const QString& initial_file)
    : HelpButtonMixin(parent), m_session(session), m_initialFile(initial_file) {
    // The order matters: the signals need the widgets that _setup_ui creates, and size_to_screen
    // works on the geometry just restored.
    _setup_ui();
    _connect_signals();
    _restore_geometry();
    size_to_screen(this);
    // The load waits until the event loop has had time to show the dialog. With this as the
    // context object, the timer does nothing if the wizard is destroyed first.
    if (!m_initialFile.isEmpty())
        QTimer::singleShot(100, this, &CSVImportWizard::_load_initial_file);
    _update_ui();
    logger()->info("CSVImportWizard initialized");
}

// A path that no longer exists is passed over without a message, and the user starts on the empty
// file page.
void CSVImportWizard::_load_initial_file() {
    if (!QFileInfo::exists(m_initialFile))
        return;
    m_fileStep->_load_file(m_initialFile);
    logger()->info("Pre-loaded file: {}", m_initialFile);
}

void CSVImportWizard::_setup_ui() {
    setWindowTitle(QStringLiteral("Import Subscribers from CSV"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("stepBar"));
    set_themed_style_sheet(bar, QStringLiteral("#stepBar { background-color: #f5f5f5; }"));
    auto* barLayout = new QHBoxLayout(bar);
    const QStringList names{QStringLiteral("1. Select File"), QStringLiteral("2. Map Columns"),
                            QStringLiteral("3. Import")};
    // The labels stand in page order, because _update_ui compares a label's index with the stack's
    // index.
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0)
            barLayout->addWidget(new QLabel(QStringLiteral("\u2192"), bar));
        auto* label = new QLabel(names[i], bar);
        m_stepLabels << label;
        barLayout->addWidget(label);
    }
    barLayout->addStretch();
    layout->addWidget(bar);

    // The page keeps its whole height where the screen has room, and scrolls where a large font makes it taller.
    m_stack = new QStackedWidget;
    m_fileStep = new FileSelectionStep(m_stack);
    m_mappingStep = new ColumnMappingStep(m_stack);
    m_progressStep = new ImportProgressStep(m_session, m_stack);
    // The order of these three calls fixes the page numbers 0, 1 and 2 that the rest of the class
    // uses as literals.
    m_stack->addWidget(m_fileStep);
    m_stack->addWidget(m_mappingStep);
    m_stack->addWidget(m_progressStep);
    m_body = scroll_body(m_stack, this);
    layout->addWidget(m_body, 1);

    auto* buttonBar = new QWidget(this);
    buttonBar->setObjectName(QStringLiteral("buttonBar"));
    set_themed_style_sheet(buttonBar, QStringLiteral("#buttonBar { background-color: #f5f5f5; }"));
    auto* buttons = new QHBoxLayout(buttonBar);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), buttonBar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_backButton = new QPushButton(QStringLiteral("Back"), buttonBar);
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_nextButton = new QPushButton(QStringLiteral("Next"), buttonBar);
    m_nextButton->setObjectName(QStringLiteral("nextButton"));
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    buttons->addWidget(m_backButton);
    buttons->addWidget(m_nextButton);
    layout->addWidget(buttonBar);
}

void CSVImportWizard::_connect_signals() {
    // QDialog::reject ends in the virtual done(), so Cancel is also held back during an import.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_backButton, &QPushButton::clicked, this, &CSVImportWizard::_go_back);
    connect(m_nextButton, &QPushButton::clicked, this, &CSVImportWizard::_go_next);
    connect(m_fileStep, &FileSelectionStep::file_selected, this, &CSVImportWizard::_on_file_selected);
    // The mapping sent along is ignored: here only the state of the Import button matters, and
    // _start_import asks the page for its full setup.
    connect(m_mappingStep, &ColumnMappingStep::mapping_changed, this, [this] { _update_ui(); });
    connect(m_progressStep, &ImportProgressStep::import_complete, this, &CSVImportWizard::_on_import_complete);
    connect(m_progressStep, &ImportProgressStep::import_failed, this, &CSVImportWizard::_on_import_failed);
}

int CSVImportWizard::current_page() const {
    return m_stack->currentIndex();
}

// Call this after any change of page, validity or import state, as the buttons do not follow by
// themselves. On page 1, for example, label 0 is green, label 1 is boxed and label 2 is grey.
void CSVImportWizard::_update_ui() {
    const int page = m_stack->currentIndex();
    for (int i = 0; i < m_stepLabels.size(); ++i) {
        if (i < page)
            set_themed_style_sheet(m_stepLabels[i], QStringLiteral("color: #27ae60; font-weight: bold; padding: 4px 8px;"));
        else if (i == page)
            set_themed_style_sheet(m_stepLabels[i], QStringLiteral(
                "color: #2c3e50; font-weight: bold; background-color: white; border-radius: 4px; padding: 4px 8px;"));
        else
            set_themed_style_sheet(m_stepLabels[i], QStringLiteral("color: #999; padding: 4px 8px;"));
    }
    // Retry means that the import failed and none is running now. It opens the way back to the
    // mapping and turns Next into "Try Again".
    const bool retry = page == 2 && m_progressStep->has_failed() && !m_progressStep->is_running();
    m_backButton->setEnabled(page == 1 || retry);
    if (page == 0) {
        m_nextButton->setText(QStringLiteral("Next"));
        m_nextButton->setEnabled(m_fileStep->is_valid());
    } else if (page == 1) {
        m_nextButton->setText(QStringLiteral("Import"));
        m_nextButton->setEnabled(m_mappingStep->is_valid());
    } else if (retry) {
        m_nextButton->setText(QStringLiteral("Try Again"));
        m_nextButton->setEnabled(!m_closePending);
    } else {
        // Close stays enabled during an import: the click reaches done(), which notes the request.
        // After that m_closePending disables it, so the user cannot ask twice with the buttons.
        m_nextButton->setText(QStringLiteral("Close"));
        m_nextButton->setEnabled(!m_closePending);
    }
    m_cancelButton->setEnabled(!m_closePending);
    // Once the import is over there is nothing left to cancel: Close ends the wizard.
    m_cancelButton->setVisible(page < 2 || m_progressStep->is_running() || retry);
}

// Going back never refills the mapping page, so the user's choices survive both a failed import
// and a look at the file page.
void CSVImportWizard::_go_back() {
    if (m_stack->currentIndex() == 1)
        m_stack->setCurrentIndex(0);
    else if (m_stack->currentIndex() == 2 && m_progressStep->has_failed() && !m_progressStep->is_running())
        m_stack->setCurrentIndex(1); // the mapping as it was
    m_body->ensureVisible(0, 0); // each page opens at its heading, whatever the last one was scrolled to
    _update_ui();
}

void CSVImportWizard::_go_next() {
    const int page = m_stack->currentIndex();
    if (page == 0) {
        if (m_fileStep->is_valid()) {
            // The page is filled once per file_selected signal. Going back and then Next with the
            // same file finds the flag cleared and leaves the mapping alone; choosing a file again
            // replaces it.
            if (m_columnsPending)
                m_mappingStep->set_columns(m_pendingHeaders, m_pendingSample, m_fileStep->profile());
            m_columnsPending = false;
            m_stack->setCurrentIndex(1);
            m_body->ensureVisible(0, 0);
        }
    } else if (page == 1) {
        if (m_mappingStep->is_valid()) {
            // The page changes before the import starts, so that _update_ui already sees page 2
            // when the import's signals arrive.
            m_stack->setCurrentIndex(2);
            _start_import();
        }
    } else if (m_progressStep->has_failed() && !m_progressStep->is_running()) {
        // Try Again goes through _start_import like the first attempt, so the file data and the
        // setup are read from the pages anew.
        _start_import();
    } else {
        // The count goes out before accept() ends the dialog. The return skips the refresh below,
        // since done() calls _update_ui itself when it has to wait.
        if (const auto result = m_progressStep->get_result())
            emit import_completed(result->imported);
        accept();
        return;
    }
    _update_ui();
}

void CSVImportWizard::_on_file_selected(const QString&, const QStringList& headers, const QList<QStringList>& preview) {
    // The mapping page takes the file when it is shown: filled now, the hidden page would make the wizard grow
    // under the user's hands while the file loads.
    m_pendingHeaders = headers;
    // A file with a header and no records has an empty preview, for which first() must not be
    // called; the sample is then an empty list.
    m_pendingSample = preview.isEmpty() ? QStringList() : preview.first();
    m_columnsPending = true;
    _update_ui();
}

// The mapping page does not know the file's encoding, so it is added to the setup here from the
// file page, along with the path and the record count.
void CSVImportWizard::_start_import() {
    const auto data = m_fileStep->get_data();
    ImportSetup setup = m_mappingStep->get_setup();
    setup.encoding = data.encoding;
    m_progressStep->start_import(data.path, data.record_count, std::move(setup));
}

void CSVImportWizard::_on_import_complete(const ImportResult& result) {
    if (m_closePending) {
        // The user asked to leave while the import ran: the main window still hears of what was stored.
        emit import_completed(result.imported);
        // This comes after the signal, because it ends the dialog.
        finishPendingClose();
        return;
    }
    _update_ui();
    showResult();
}

// A failed run with a close pending ends the dialog at once, without showing the error page or
// sending a count.
void CSVImportWizard::_on_import_failed() {
    if (m_closePending) {
        finishPendingClose();
        return;
    }
    _update_ui();
    showResult();
}

void CSVImportWizard::showResult() {
    // The result page reads from its heading: the focus goes to Close, outside the page, rather than to the first
    // control Qt finds after the hidden Cancel (the error table, which the page would scroll down to).
    m_nextButton->setFocus();
    m_body->ensureVisible(0, 0);
}

// Calls the base done() directly, since this class's own version could postpone the close again if
// the step still counted as running. The flag is cleared first.
void CSVImportWizard::finishPendingClose() {
    m_closePending = false;
    GeometryPersistenceMixin<CSVImportWizard, QDialog>::done(m_pendingResult);
}

// Nothing here stops the import. Cancel during a run stores QDialog::Rejected in m_pendingResult,
// the run goes on to its end, and its completion or failure handler closes the dialog with that
// value. A further call in the meantime replaces the stored result.
void CSVImportWizard::done(int result) {
    if (m_progressStep->is_running()) {
        m_closePending = true;
        m_pendingResult = result;
        _update_ui();
        return;
    }
    GeometryPersistenceMixin<CSVImportWizard, QDialog>::done(result);
}

} // namespace vonnel
