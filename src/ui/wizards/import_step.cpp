/*
 * Lets the user skip the import or pick a CSV file, and takes a first look at that file. Two
 * separate checks run on it: validate() judges the path in the field whenever the text or the
 * option changes, while choose_file() has m_scan read the contents and showAnalysis() reports what
 * was found. From analyse() until showAnalysis() or stopReading() the step is busy and its verdict
 * label is hidden. Choosing to skip abandons a scan that is still going.
 */
#include "ui/wizards/import_step.h"

#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {
// The logger is fetched once, at the first call, and kept for later ones.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.import_step");
    return l;
}
} // namespace

// The widgets must exist before validate() asks the skip button for its state. As skipping is
// preselected, the step starts out valid.
ImportStep::ImportStep(QWidget* parent) : BaseWizardStep(parent) {
    _setup_ui();
    set_optional(true);
    set_valid(validate());
}

void ImportStep::_setup_ui() {
    BaseWizardStep::_setup_ui();
    QVBoxLayout* layout = main_layout();
    layout->addWidget(_create_title_label(QStringLiteral("Import Subscribers")));
    layout->addWidget(_create_description_label(
        QStringLiteral("Import your existing subscriber list from a CSV file. This step is optional - you can skip it "
                       "and add subscribers later.")));
    layout->addWidget(_create_separator());

    m_skip = new QRadioButton(QStringLiteral("Skip import - I'll add subscribers later"), this);
    // Checked before the signals are connected, so onOptionChanged() does not run for it. The file
    // field and the button are therefore disabled by hand below, to match this choice.
    m_skip->setChecked(true);
    layout->addWidget(m_skip);
    layout->addSpacing(10);
    m_import = new QRadioButton(QStringLiteral("Import subscribers from CSV file"), this);
    layout->addWidget(m_import);
    // Makes the two options exclude each other: checking one unchecks the other, which set_data()
    // relies on.
    auto* group = new QButtonGroup(this);
    group->addButton(m_skip);
    group->addButton(m_import);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(20, 5, 0, 5);
    m_file = new QLineEdit(this);
    m_file->setPlaceholderText(QStringLiteral("Select a CSV file..."));
    m_file->setAccessibleName(QStringLiteral("CSV file"));
    m_file->setEnabled(false);
    m_browse = new QPushButton(QStringLiteral("Browse..."), this);
    m_browse->setEnabled(false);
    row->addWidget(m_file);
    row->addWidget(m_browse);
    layout->addLayout(row);

    m_info = new QLabel(this);
    // Column names and error texts from the scan are shown here, so markup in them must stay plain
    // text.
    m_info->setTextFormat(Qt::PlainText);
    m_info->setWordWrap(true);
    set_themed_style_sheet(m_info, QStringLiteral("color: #666; margin-left: 20px;"));
    layout->addWidget(m_info);
    layout->addSpacing(20);

    auto* format = new QGroupBox(QStringLiteral("CSV Format Requirements"), this);
    auto* formatLayout = new QVBoxLayout(format);
    auto* columns = new QLabel(QStringLiteral("Your CSV file should have columns for:\n"
                                              "  - email (required)\n"
                                              "  - first_name (optional)\n"
                                              "  - last_name (optional)\n"
                                              "  - consent (optional: yes/no)"),
                               format);
    columns->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(columns, QStringLiteral("font-family: monospace; font-size: 0.85em;"));
    auto* example = new QLabel(QStringLiteral("\nExample:\nemail,first_name,last_name,consent\n"
                                              "robin@example.org,Robin,Hale,yes"),
                               format);
    example->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(example, QStringLiteral("font-family: monospace; font-size: 0.85em; color: #666;"));
    formatLayout->addWidget(columns);
    formatLayout->addWidget(example);
    layout->addWidget(format);
    layout->addStretch();
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);

    // Both buttons emit toggled when the choice changes, so onOptionChanged() runs twice. It goes
    // by the state of m_import alone, and the second run repeats the first.
    connect(m_skip, &QRadioButton::toggled, this, &ImportStep::onOptionChanged);
    connect(m_import, &QRadioButton::toggled, this, &ImportStep::onOptionChanged);
    // Typing a path only checks it again through validate(); the contents are read only for a file
    // that goes through choose_file().
    connect(m_file, &QLineEdit::textChanged, this, [this] { _validate_and_update(); });
    connect(m_browse, &QPushButton::clicked, this, &ImportStep::browse);
    m_scan = new CsvFileScan(0, this);
    connect(m_scan, &CsvFileScan::finished, this, &ImportStep::showAnalysis);
}

void ImportStep::onOptionChanged() {
    const bool importing = m_import->isChecked();
    m_file->setEnabled(importing);
    m_browse->setEnabled(importing);
    if (!importing) {
        // This comes before the clearing, as it brings back the verdict label that a running scan
        // had hidden; both labels are then emptied.
        stopReading();
        m_info->clear();
        m_status->clear();
    }
    _validate_and_update();
}

void ImportStep::browse() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select CSV File"), QDir::homePath(),
                                                      QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    // A cancelled dialog returns an empty path, and the file chosen before then stays.
    if (!path.isEmpty())
        choose_file(path);
}

// Setting the text runs the path check through textChanged. Choosing the same path again emits no
// such signal, but analyse() is called all the same, so a file that has changed is read anew.
void ImportStep::choose_file(const QString& path) {
    m_file->setText(path);
    m_analysedFile = path;
    analyse();
}

void ImportStep::analyse() {
    if (!QFile::exists(m_analysedFile)) {
        // A scan of the file chosen before may still be running, and its result must not appear
        // for this path.
        stopReading();
        m_info->clear();
        return;
    }
    // Read as the import reads it, so that a file it refuses is refused here with the same words; on a thread of
    // its own, as a large file takes a while. The verdict of the file before is hidden until this one's is known.
    m_info->setText(CsvFileScan::reading_text(m_analysedFile));
    m_status->hide();
    set_busy(true);
    m_scan->start(m_analysedFile);
}

// Gives up a running scan and undoes what analyse() set for it: the hidden verdict and the busy
// state.
void ImportStep::stopReading() {
    m_scan->abandon();
    m_status->show();
    set_busy(false);
}

void ImportStep::showAnalysis(const CsvFileScan::Result& scan) {
    m_status->show();
    set_busy(false);
    if (!scan.error.isEmpty()) {
        m_info->setText(QStringLiteral("Error loading file: %1").arg(scan.error));
        logger()->error("Error analyzing CSV file: {}", scan.error);
    } else if (scan.count == 0) {
        m_info->setText(QStringLiteral("File appears empty"));
    } else {
        // The scan is const, so the names are trimmed in a copy.
        QStringList headers = scan.headers;
        for (QString& name : headers)
            name = name.trimmed();
        const QString header = headers.join(QLatin1Char(','));
        m_info->setText(QStringLiteral("Found approximately %1 records\nColumns: %2").arg(scan.count).arg(header));
        // Looks for "email" anywhere in the joined names, in any case: "Email Address" passes,
        // "E-Mail" brings the warning. The comma between names keeps a match from running across
        // two of them. The outcome is advice only and does not enter validate().
        if (header.toLower().contains(QLatin1String("email"))) {
            m_status->setText(QStringLiteral("File looks valid"));
            set_themed_style_sheet(m_status, QStringLiteral("color: green;"));
        } else {
            m_status->setText(QStringLiteral("Warning: 'email' column not found"));
            set_themed_style_sheet(m_status, QStringLiteral("color: orange;"));
        }
    }
    // Sent for an error and an empty file too, and after the busy state has ended, so is_loading()
    // is already false for a receiver.
    emit loading_finished();
}

// Skipping is valid whatever the field holds. Otherwise the trimmed path must exist and end in
// .csv in any case, so " /data/list.CSV " passes and "/data/list.txt" does not, though the dialog
// can offer it.
bool ImportStep::validate() {
    if (m_skip->isChecked())
        return true;
    const QString path = m_file->text().trimmed();
    return !path.isEmpty() && QFileInfo::exists(path) && path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

// Stores nothing itself and cannot fail: it logs the choice, and the values are handed on by
// get_data().
bool ImportStep::save() {
    if (m_skip->isChecked())
        logger()->info("Import step skipped");
    else
        logger()->info("Import file selected: {}", m_file->text().trimmed());
    return true;
}

OrderedJson ImportStep::get_data() const {
    OrderedJson data = OrderedJson::object();
    const bool skip = m_skip->isChecked();
    data.insert(QStringLiteral("skip_import"), skip);
    // A path left in the field is not passed on when the import is skipped.
    data.insert(QStringLiteral("import_file"), skip ? OrderedJson() : OrderedJson(m_file->text()));
    return data;
}

void ImportStep::set_data(const OrderedJson& data) {
    if (record_flag(data, QStringLiteral("skip_import"), true)) {
        m_skip->setChecked(true);
        return;
    }
    // Checked first, so that onOptionChanged() enables the field before it is filled. Filling it
    // checks the path but starts no scan.
    m_import->setChecked(true);
    if (const QString file = record_text(data, QStringLiteral("import_file")); !file.isEmpty())
        m_file->setText(file);
}

} // namespace vonnel
