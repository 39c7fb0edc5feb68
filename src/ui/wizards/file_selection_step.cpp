#include "ui/wizards/file_selection_step.h"

#include "services/encoding_detector.h"
#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.csv_import_wizard");
    return l;
}

constexpr int PREVIEW_ROWS = 5;

// At least 200 px, and tall enough for the header, the preview rows and a horizontal bar at any font size. The
// rows are counted before the file is read, so that a read file never asks the wizard for more room.
class PreviewTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    QSize minimumSizeHint() const override {
        const int header = std::max(horizontalHeader()->sizeHint().height(), verticalHeader()->defaultSectionSize());
        const int need = 2 * frameWidth() + header + PREVIEW_ROWS * verticalHeader()->defaultSectionSize() +
                         horizontalScrollBar()->sizeHint().height();
        return {QTableWidget::minimumSizeHint().width(), std::max(200, need)};
    }
};
} // namespace

FileSelectionStep::FileSelectionStep(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Select CSV File"), this);
    set_themed_style_sheet(title, QStringLiteral("font-size: 1.4em; font-weight: bold; color: #2c3e50;"));
    layout->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Select a CSV file containing your subscriber list. The wizard supports "
                                           "MailChimp exports and standard CSV formats."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto* fileGroup = new QGroupBox(QStringLiteral("File Selection"), this);
    auto* fileRow = new QHBoxLayout(fileGroup);
    m_pathEdit = new QLineEdit(fileGroup);
    m_pathEdit->setObjectName(QStringLiteral("pathEdit"));
    // A path may be typed or pasted as well as browsed to: Return reads it.
    m_pathEdit->setAccessibleName(QStringLiteral("CSV file"));
    m_pathEdit->setPlaceholderText(QStringLiteral("Click Browse to select a CSV file..."));
    auto* browse = new QPushButton(QStringLiteral("Browse..."), fileGroup);
    browse->setObjectName(QStringLiteral("browseButton"));
    browse->setAutoDefault(false); // Return in the path reads the path; it does not open the file dialog
    connect(m_pathEdit, &QLineEdit::returnPressed, this, [this] {
        const QString typed = m_pathEdit->text().trimmed();
        if (!typed.isEmpty() && (typed != m_path || !m_scan->is_running()))
            _load_file(typed);
    });
    fileRow->addWidget(m_pathEdit, 1);
    fileRow->addWidget(browse);
    layout->addWidget(fileGroup);
    connect(browse, &QPushButton::clicked, this, &FileSelectionStep::_on_browse);
    m_scan = new CsvFileScan(PREVIEW_ROWS, this);
    connect(m_scan, &CsvFileScan::finished, this, &FileSelectionStep::_show_scan);

    m_infoLabel = new QLabel(this);
    m_infoLabel->setObjectName(QStringLiteral("infoLabel"));
    m_infoLabel->setTextFormat(Qt::PlainText);
    m_infoLabel->setText(QStringLiteral("\n\n\n")); // the four lines of a read file's facts, kept from the start
    layout->addWidget(m_infoLabel);

    // The encoding the file is read in, found by the detector; where names or answers read garbled, the user
    // chooses another and the file is read again.
    auto* encodingRow = new QHBoxLayout;
    auto* encodingLabel = new QLabel(QStringLiteral("&Encoding:"), this);
    m_encodingBox = new QComboBox(this);
    m_encodingBox->setObjectName(QStringLiteral("encodingBox"));
    encodingLabel->setBuddy(m_encodingBox);
    m_encodingBox->setAccessibleName(QStringLiteral("Encoding"));
    m_encodingBox->setEnabled(false);
    // Wide enough for "windows-1252 (detected)" from the start: it is filled once a file is read, and a read file
    // must not ask the wizard for more room.
    m_encodingBox->setMinimumContentsLength(24);
    m_encodingBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    encodingRow->addWidget(encodingLabel);
    encodingRow->addWidget(m_encodingBox);
    encodingRow->addStretch();
    layout->addLayout(encodingRow);
    connect(m_encodingBox, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_encodingBox->itemData(index).toString();
        if (m_path.isEmpty() || chosen == m_encoding)
            return;
        m_chosenEncoding = chosen;
        m_statusLabel->setText(CsvFileScan::reading_text(m_path));
        set_themed_style_sheet(m_statusLabel, QString());
        m_scan->start(m_path, chosen);
    });

    // What the file's reading found (warnings among it) stands above the preview, where it is seen unscrolled.
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    layout->addWidget(m_statusLabel);

    auto* previewGroup = new QGroupBox(QStringLiteral("Preview (first 5 rows)"), this);
    auto* previewLayout = new QVBoxLayout(previewGroup);
    m_previewTable = new PreviewTable(previewGroup);
    m_previewTable->setObjectName(QStringLiteral("previewTable"));
    m_previewTable->setAccessibleName(previewGroup->title());
    m_previewTable->setTabKeyNavigation(false); // Tab leaves the table; the arrows move between its cells
    m_previewTable->setAlternatingRowColors(true);
    m_previewTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_previewTable->horizontalHeader()->setStretchLastSection(true);
    previewLayout->addWidget(m_previewTable);
    layout->addWidget(previewGroup);
}

void FileSelectionStep::_on_browse() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Select CSV File"), QDir::homePath(),
                                                      QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    // The focus comes back where the user was, in a window that is active again: after a dialog some window
    // managers leave no window active.
    window()->activateWindow();
    if (auto* button = qobject_cast<QWidget*>(sender()))
        button->setFocus(Qt::OtherFocusReason);
    if (!path.isEmpty())
        _load_file(path);
}

bool FileSelectionStep::is_loading() const {
    return m_scan->is_running();
}

void FileSelectionStep::_load_file(const QString& path) {
    m_pathEdit->setText(path);
    m_chosenEncoding.clear(); // a new file is read as its bytes show first
    m_statusLabel->setText(CsvFileScan::reading_text(path));
    set_themed_style_sheet(m_statusLabel, QString());
    m_scan->start(path);
}

void FileSelectionStep::_show_scan(const CsvFileScan::Result& scan) {
    if (!scan.error.isEmpty()) {
        // What was loaded before stays as it was.
        m_statusLabel->setText(QStringLiteral("Error loading file: %1").arg(scan.error));
        set_themed_style_sheet(m_statusLabel, QStringLiteral("color: #e74c3c;"));
        logger()->error("Error loading CSV: {}", scan.error);
        emit loading_finished();
        return;
    }
    m_path = scan.path;
    m_headers = scan.headers;
    m_recordCount = scan.count;
    m_sizeBytes = scan.size_bytes;
    m_shortRecords = scan.short_records;
    m_encoding = scan.encoding;
    if (!scan.encoding_chosen)
        m_chosenEncoding.clear();
    m_preview = scan.preview;
    m_profile = scan.profile;
    _update_preview();

    bool emailColumn = m_profile.address_column() >= 0; // found by its cells, whatever its heading
    for (const QString& h : m_headers)
        emailColumn = emailColumn || h.contains(QLatin1String("email"), Qt::CaseInsensitive);
    QString status = emailColumn ? QStringLiteral("File loaded successfully")
                                 : QStringLiteral("Warning: No obvious email column found. You'll need to map "
                                                  "columns manually.");
    if (m_shortRecords > 0)
        status += QStringLiteral("\n%1 record(s) have fewer cells than the header; the missing cells read as empty.")
                      .arg(m_shortRecords);
    // A row wider than the heading is most often a title line above the real heading, or another separator: the
    // cells beyond the heading would be lost without a word.
    const bool wide = scan.long_records > 0;
    if (wide)
        status += QStringLiteral("\nWarning: %1 record(s) have more cells than the header (up to %2 against %3); "
                                 "the cells beyond the header are left out. Check that the first line is the "
                                 "header and that the preview shows one value per column.")
                      .arg(scan.long_records)
                      .arg(scan.widest_record)
                      .arg(m_headers.size());
    if (!scan.encoding_told)
        status += QStringLiteral("\nWarning: the file's bytes do not say which encoding it is (read as %1): check "
                                 "the names in the preview and choose the file's encoding.")
                      .arg(scan.encoding);
    if (scan.unreadable_characters > 0)
        status += QStringLiteral("\nWarning: %1 character(s) do not fit %2 (the first on line %3) and read as "
                                 "\u201c\ufffd\u201d: choose the file's own encoding.")
                      .arg(scan.unreadable_characters)
                      .arg(scan.encoding)
                      .arg(scan.first_unreadable_line);
    _show_encoding(scan);
    const bool warn = !emailColumn || wide || scan.unreadable_characters > 0 || !scan.encoding_told;
    m_statusLabel->setText(status);
    set_themed_style_sheet(m_statusLabel, warn ? QStringLiteral("color: #e67e22;") : QStringLiteral("color: #27ae60;"));
    emit file_selected(m_path, m_headers, m_preview);
    emit loading_finished();
}

void FileSelectionStep::_show_encoding(const CsvFileScan::Result& scan) {
    const QSignalBlocker blocker(m_encodingBox);
    m_encodingBox->clear();
    const QString read = scan.encoding == QLatin1String("utf-8-sig") ? QStringLiteral("utf-8") : scan.encoding;
    QStringList names = EncodingDetector::choices();
    if (!names.contains(read))
        names.prepend(read);
    for (const QString& name : names)
        m_encodingBox->addItem(name == read && !scan.encoding_chosen
                                   ? name + (scan.encoding_told ? QStringLiteral(" (detected)") : QStringLiteral(" (guessed)"))
                                   : name,
                               name == read ? scan.encoding : name);
    m_encodingBox->setCurrentIndex(int(names.indexOf(read)));
    m_encodingBox->setEnabled(true);
    // What the box shows says whose the encoding is: the file's bytes', a guess, or the user's.
    m_encodingBox->setToolTip(scan.encoding_chosen ? QStringLiteral("Read as you chose.")
                              : scan.encoding_told ? QStringLiteral("Found from the file's bytes. If names in the "
                                                                    "preview look garbled, choose the file's encoding.")
                                                   : QStringLiteral("The file's bytes do not say which encoding it "
                                                                    "is: choose the file's own."));
}

void FileSelectionStep::_update_preview() {
    m_infoLabel->setText(QStringLiteral("File: %1\nSize: %2 KB\nRecords: %3\nColumns: %4")
                             .arg(QFileInfo(m_path).fileName())
                             .arg(double(m_sizeBytes) / 1024.0, 0, 'f', 1)
                             .arg(m_recordCount)
                             .arg(m_headers.size()));
    m_previewTable->clear();
    m_previewTable->setColumnCount(int(m_headers.size()));
    m_previewTable->setHorizontalHeaderLabels(m_headers);
    m_previewTable->setRowCount(int(m_preview.size()));
    for (int r = 0; r < m_preview.size(); ++r)
        for (int c = 0; c < m_headers.size(); ++c)
            m_previewTable->setItem(r, c, new QTableWidgetItem(m_preview[r].value(c)));
    m_previewTable->resizeColumnsToContents();
    m_previewTable->updateGeometry();
}

} // namespace vonnel
