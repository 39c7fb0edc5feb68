/*
 * Offers the default data folder or a custom one, shows which database file the engine has open,
 * and creates the chosen folder. The constructor works out the default folder first, then builds
 * the page, then sets the initial validity, because validate() reads the radio buttons. Later
 * edits arrive through signals that end in _validate_and_update(). The database is neither moved
 * nor reopened here: save() makes the directory, get_data() reports the choice and set_data() puts
 * it back.
 */
#include "ui/wizards/database_step.h"

#include "models/database.h"
#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QButtonGroup>
#include <QDir>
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

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.database_step");
    return l;
}

// These two values take the place of a path when there is no file to name, and default_folder()
// compares against them. A file that happens to be called "unknown" is not mistaken for one, since
// its path is made absolute first.
const QString IN_MEMORY = QStringLiteral(":memory:");
const QString UNKNOWN = QStringLiteral("unknown");

} // namespace

// The engine supplies the path, and ":memory:" passes through unchanged because it names no file.
// A std::exception on the way becomes "unknown" plus a warning, so the page can still be built.
QString DatabaseStep::database_file_in_use() {
    try {
        const QString path = engine()->path();
        return path == IN_MEMORY ? path : QFileInfo(path).absoluteFilePath();
    } catch (const std::exception& e) {
        logger()->warn("Database file unknown: {}", e.what());
        return UNKNOWN;
    }
}

DatabaseStep::DatabaseStep(QWidget* parent) : BaseWizardStep(parent), m_defaultFolder(default_folder()) {
    _setup_ui();
    set_valid(validate());
}

QString DatabaseStep::default_folder() {
    const QString file = database_file_in_use();
    if (file == IN_MEMORY || file == UNKNOWN)
        return QDir::homePath() + QStringLiteral("/.quarrin-vonnel/data");
    // Drops the file name: /srv/data/app.db gives /srv/data.
    return QFileInfo(file).absolutePath();
}

void DatabaseStep::_setup_ui() {
    BaseWizardStep::_setup_ui();
    QVBoxLayout* layout = main_layout();
    layout->addWidget(_create_title_label(QStringLiteral("Database Setup")));
    layout->addWidget(_create_description_label(
        QStringLiteral("Non-Profit Vonnel stores your subscriber data in a local SQLite database. Choose the folder "
                       "for your Non-Profit Vonnel data.")));
    layout->addWidget(_create_separator());

    m_default = new QRadioButton(QStringLiteral("Use default location (Recommended)"), this);
    // Checked before the toggled signals are connected, so onOptionChanged() does not run on a
    // half-built page. The disabled field and the hidden note below have to match this starting
    // state.
    m_default->setChecked(true);
    layout->addWidget(m_default);
    // One location: the file the application works on, in the default folder.
    auto* inUse = new QLabel(QStringLiteral("  Database file in use: %1").arg(database_file_in_use()), this);
    // Plain text keeps a path containing characters such as < from being read as markup.
    inUse->setTextFormat(Qt::PlainText);
    inUse->setWordWrap(true);
    inUse->setObjectName(QStringLiteral("databaseFileLabel"));
    set_themed_style_sheet(inUse, QStringLiteral("font-size: 0.85em; color: #666;"));
    layout->addWidget(inUse);
    layout->addSpacing(10);
    m_custom = new QRadioButton(QStringLiteral("Choose custom location"), this);
    layout->addWidget(m_custom);
    auto* group = new QButtonGroup(this);
    group->addButton(m_default);
    group->addButton(m_custom);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(20, 5, 0, 5);
    m_path = new QLineEdit(this);
    m_path->setPlaceholderText(QStringLiteral("Select a folder for your database..."));
    m_path->setEnabled(false);
    m_browse = new QPushButton(QStringLiteral("Browse..."), this);
    m_browse->setEnabled(false);
    row->addWidget(m_path);
    row->addWidget(m_browse);
    layout->addLayout(row);
    // The chosen folder is only created: the file in use stays the one the program was started on.
    m_customNote = new QLabel(QStringLiteral("The folder is created for your data. The database file stays at %1: "
                                             "DB_PATH in the .env file sets where it is.")
                                  .arg(database_file_in_use()),
                              this);
    m_customNote->setTextFormat(Qt::PlainText);
    m_customNote->setWordWrap(true);
    m_customNote->setContentsMargins(20, 0, 0, 0); // under the folder field, on every line it wraps to
    m_customNote->setObjectName(QStringLiteral("customLocationNote"));
    set_themed_style_sheet(m_customNote, QStringLiteral("font-size: 0.85em; color: #666;"));
    m_customNote->hide();
    layout->addWidget(m_customNote);
    layout->addSpacing(20);

    auto* about = new QGroupBox(QStringLiteral("About Your Data"), this);
    auto* aboutLayout = new QVBoxLayout(about);
    for (const char* line : {"Your data is stored locally - we never send it to external servers",
                             "The database file can be backed up like any other file",
                             "The database file's location is set by DB_PATH in the .env file"}) {
        auto* label = new QLabel(QStringLiteral("  ") + QString::fromUtf8(line), about);
        set_themed_style_sheet(label, QStringLiteral("font-size: 0.85em;"));
        aboutLayout->addWidget(label);
    }
    layout->addWidget(about);
    layout->addStretch();

    connect(m_default, &QRadioButton::toggled, this, &DatabaseStep::onOptionChanged);
    connect(m_custom, &QRadioButton::toggled, this, &DatabaseStep::onOptionChanged);
    // textChanged also fires for setText(), so a folder set by browse() or set_data() is validated
    // like a typed one.
    connect(m_path, &QLineEdit::textChanged, this, [this] { _validate_and_update(); });
    connect(m_browse, &QPushButton::clicked, this, &DatabaseStep::browse);
}

// A switch toggles both radio buttons, so this runs twice. It reads the state of m_custom instead
// of a signal argument, which makes the repeat harmless.
void DatabaseStep::onOptionChanged() {
    const bool custom = m_custom->isChecked();
    m_path->setEnabled(custom);
    m_browse->setEnabled(custom);
    m_customNote->setVisible(custom);
    _validate_and_update();
}

void DatabaseStep::browse() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Select Database Location"), QDir::homePath());
    // A cancelled dialog returns an empty string; the field then keeps what it had.
    if (!folder.isEmpty())
        m_path->setText(folder);
}

bool DatabaseStep::validate() {
    if (m_default->isChecked())
        return true;
    const QString path = m_path->text().trimmed();
    if (path.isEmpty())
        return false;
    // The path itself or its direct parent must exist. With only /srv present, /srv/vonnel passes
    // and /srv/a/vonnel does not, because /srv/a is missing.
    const QFileInfo info(path);
    return info.exists() || QFileInfo(info.absolutePath()).exists();
}

bool DatabaseStep::save() {
    const QString folder = m_default->isChecked() ? m_defaultFolder : m_path->text().trimmed();
    // mkpath() also succeeds when the folder is already there, so saving again does no harm. A
    // failure returns false after logging the folder.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        logger()->warn("Could not create folder: {}", folder);
        return false;
    }
    logger()->info("Database location configured: {}", folder);
    return true;
}

OrderedJson DatabaseStep::get_data() const {
    OrderedJson data = OrderedJson::object();
    const bool useDefault = m_default->isChecked();
    data.insert(QStringLiteral("use_default"), useDefault);
    // The path is recorded only for the custom option, and as typed; validate() and save() trim it
    // when they read the field.
    data.insert(QStringLiteral("custom_path"), useDefault ? OrderedJson() : OrderedJson(m_path->text()));
    return data;
}

void DatabaseStep::set_data(const OrderedJson& data) {
    // A record without the flag counts as the default location. The early return leaves any text
    // in the path field alone.
    if (record_flag(data, QStringLiteral("use_default"), true)) {
        m_default->setChecked(true);
        return;
    }
    // Checking the button runs onOptionChanged() unless it was checked already, so the field is
    // enabled before its text arrives. An empty stored path does not overwrite the field.
    m_custom->setChecked(true);
    const QString path = record_text(data, QStringLiteral("custom_path"));
    if (!path.isEmpty())
        m_path->setText(path);
}

} // namespace vonnel
