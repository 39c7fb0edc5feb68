/*
 * Runs the data export of the settings page, from choosing a folder to reporting the outcome. The
 * chosen folder goes to a worker on its own thread, and the worker's finished signal brings the
 * result back to the view, which words it for the user. The export button and m_exportThread
 * together mark a running export: both are set before the thread starts and released when the
 * result arrives.
 */
#include "ui/settings/settings_view.h"

#include "models/database.h"
#include "services/batch_config.h"
#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/email_sender_protocol.h"
#include "services/retry_policy.h"
#include "services/settings_manager.h"
#include "ui/components/card_selection_group.h"
#include "ui/components/configuration_path_banner.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/provider_card.h"
#include "ui/components/tab_order.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wrapping_label.h"
#include "ui/settings/imap_test_worker.h"
#include "ui/settings/port_spin_box.h"
#include "ui/settings/secret_redaction.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/smtp_test_worker.h"
#include "ui/settings/unstored_secrets.h"
#include "utils/logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

using namespace settings_widgets;

void SettingsView::_on_export_data() {
    const QString folder = folderChooser()
                               ? folderChooser()(this)
                               : QFileDialog::getExistingDirectory(this, QStringLiteral("Select Export Folder"),
                                                                   QDir::homePath(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog gives an empty path, so nothing starts and export_finished is not
    // emitted.
    if (folder.isEmpty())
        return;
    _export_to(folder);
}

void SettingsView::_export_to(const QString& folder) {
    // The disabled button does not stop direct calls, so a second request during a run is dropped
    // here.
    if (m_exportThread)
        return;
    // Taken once, before the thread starts, so the whole run shares one stamp; a start at 14:05:09
    // gives a stamp ending in _140509.
    const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    m_exportButton->setEnabled(false);
    auto* worker = new DataExportWorker(folder, timestamp);
    QThread* thread = startWorker(worker, &DataExportWorker::finished);
    // With the view as context, the lambda runs on the view's thread and is dropped if the view is
    // destroyed. The folder is captured by copy because the reference may not outlive this call.
    connect(worker, &DataExportWorker::finished, this,
            [this, folder](const DataExportWorker::Result& r) { _on_export_finished(r, folder); });
    connect(thread, &QThread::finished, this, [this] { m_exportThread = nullptr; });
    m_exportThread = thread;
    thread->start();
}

void SettingsView::_on_export_finished(const DataExportWorker::Result& result, const QString& folder) {
    // After cleanup the result is dropped: no message box and no export_finished.
    if (m_closed)
        return;
    m_exportButton->setEnabled(true);
    // Cleared before the signal below, so its listeners already see is_export_running() as false.
    m_exportThread = nullptr;
    // Failure is tested first, so an empty file list means an empty database only when the run
    // succeeded.
    if (!result.ok) {
        MessageBox::critical(this, QStringLiteral("Export Failed"),
                             QStringLiteral("Failed to export data:\n\n") + result.error);
    } else if (result.files.isEmpty()) {
        MessageBox::information(this, QStringLiteral("Export Complete"),
                                QStringLiteral("No data to export. Database is empty."));
    } else {
        QString text = QStringLiteral("Data exported to:\n") + QDir::toNativeSeparators(folder) +
                       QStringLiteral("\n\nFiles created:");
        for (const QString& line : result.files)
            text += QStringLiteral("\n\u2022 ") + line;
        MessageBox::information(this, QStringLiteral("Export Complete"), text);
    }
    emit export_finished();
}

} // namespace vonnel
