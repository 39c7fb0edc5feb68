/*
 * Keeps the program's settings in the platform's native per-user store and turns whatever that
 * store hands back into typed values. Getters fetch a raw variant through read and pass it through
 * textForm, wholeNumber or readBool; setters go through write, which signals changes to provider
 * settings. Callers learn whether values reached the disk from the result of sync. m_mutex guards
 * the store object, which sync may exchange, while m_reportedMutex guards the record of values
 * already logged. The constructor deals with an unreadable file before any setting is read.
 */
#include "services/settings_manager.h"

#include "services/batch_config.h"
#include "services/email_provider.h"
#include "services/retry_policy.h"
#include "utils/file_writing.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <climits>

namespace vonnel {

namespace {

Logger log() {
    static Logger l = get_logger("vonnel_app.services.settings_manager");
    return l;
}

const QString ORGANIZATION = QStringLiteral("NonProfitVonnel");
const QString APPLICATION = QStringLiteral("NonProfitVonnel");

// The native store on Linux hands most values back as text, and a hand-edited "a, b" as a list.
QString textForm(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QString();
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

// A whole number, as text (surrounding blanks allowed) or as a number; fractions of text are refused.
std::optional<qint64> wholeNumber(const QVariant& v) {
    bool ok = false;
    qint64 n = 0;
    // The stored type decides the rule: the text " 587 " gives 587 and the text "12.5" gives
    // nothing, while the floating-point number 12.5 gives 12.
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        n = textForm(v).trimmed().toLongLong(&ok, 10);
        break;
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // d != d holds only for NaN. The bounds lie just inside the range of qint64, about
        // 9.22e18, because casting a double beyond it is undefined.
        if (d != d || d > 9.0e18 || d < -9.0e18)
            return std::nullopt;
        return qint64(d); // truncates, like a conversion of a stored fraction
    }
    default:
        n = v.toLongLong(&ok);
        break;
    }
    if (!ok)
        return std::nullopt;
    return n;
}

// The keys whose change makes write and put_back emit provider_settings_changed. A provider
// setting left out of this list would change without listeners hearing of it.
bool isProviderKey(const QString& key) {
    return key == SettingsManager::KEY_PROVIDER || key == SettingsManager::KEY_SMTP_HOST ||
           key == SettingsManager::KEY_SMTP_PORT || key == SettingsManager::KEY_SMTP_USE_TLS ||
           key == SettingsManager::KEY_SMTP_USERNAME;
}

} // namespace

SettingsManager::SettingsManager(QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                              ORGANIZATION, APPLICATION)) {
    // Must come first: it may replace m_settings, and both the log line and the report below use
    // the object it leaves behind.
    m_loadProblem = setAsideUnreadableFile();
    log()->info("SettingsManager initialized: {}", m_settings->fileName());
    reportFixedSendFigures();
}

// Returns an empty string when there is nothing to tell the user, otherwise a message for display.
// It takes no lock because it runs inside the constructor, before another thread can have this
// object.
QString SettingsManager::setAsideUnreadableFile() {
    const QString file = m_settings->fileName();
    const QFileInfo info(file);
    // exists() follows links and is false for a dangling one, so that case needs its own test; it
    // is then reported as not being a file.
    if (!info.exists() && !info.isSymLink())
        return QString();
    QString found;
    if (!info.isFile()) {
        found = info.isDir() ? QStringLiteral("a folder is in its place") : QStringLiteral("it is not a file");
    } else {
        QFile raw(file);
        if (!raw.open(QIODevice::ReadOnly))
            return QString(); // not ours to read: the sync says so when it cannot write either
        const QByteArray bytes = raw.readAll();
        // The store writes UTF-8 text and nothing else: a NUL or a byte sequence that is no UTF-8 is not ours.
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder does its work when the result is converted to QString, so this otherwise
        // unused variable is what gives hasError its meaning.
        [[maybe_unused]] const QString text = utf8.decode(bytes);
        // A NUL byte is valid UTF-8, so the decoder would let it pass; hence the separate search
        // for it.
        if (bytes.contains('\0') || utf8.hasError() || m_settings->status() == QSettings::FormatError)
            found =
                QStringLiteral("it holds no settings the program can read (%1 bytes of other data)").arg(bytes.size());
    }
    if (found.isEmpty())
        return QString();
    // Kept for the user to look at, under a name that says why; a later one never replaces an earlier one.
    QString aside = file + QStringLiteral(".unreadable");
    // Tries ".unreadable", then ".unreadable-2", ".unreadable-3" and so on until a name is free.
    // The link test also counts a dangling link as taken.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = file + QStringLiteral(".unreadable-%1").arg(n);
    const bool moved = QDir().rename(file, aside);
    // Made after the rename so that the new object opens the path as the move left it.
    m_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, ORGANIZATION, APPLICATION);
    log()->error("The settings file {} could not be read ({}); {}", file, found,
                 moved ? QStringLiteral("kept as ") + aside : QStringLiteral("it could not be moved aside"));
    const QString where = QDir::toNativeSeparators(file);
    if (!moved)
        return QStringLiteral("The settings file %1 could not be read: %2. It could not be moved aside, so the "
                              "program starts with the default settings and cannot save settings until it is "
                              "moved away.")
            .arg(where, found);
    return QStringLiteral("The settings file %1 could not be read: %2. It was kept as %3, and the program starts "
                          "with the default settings.")
        .arg(where, found, QDir::toNativeSeparators(aside));
}

void SettingsManager::reportFixedSendFigures() const {
    // These keys are kept in the file but every send uses the program's own figures: a stored value (whatever it
    // is, a nonsense one like a batch of 0 included) is replaced, and that is said once.
    const std::pair<const QString&, int> figures[] = {{KEY_BATCH_SIZE, BatchConfig().batch_size},
                                                      {KEY_RATE_LIMIT, EmailProvider::DEFAULT_DAILY_LIMIT},
                                                      {KEY_RETRY_COUNT, RetryPolicy().max_retries}};
    for (const auto& [key, used] : figures) {
        // Uses stored instead of read so that an absent key stays invalid and causes no warning.
        // Text that parses to the figure in use is silent too.
        const QVariant v = stored(key);
        const auto n = v.isValid() ? wholeNumber(v) : std::nullopt;
        if (v.isValid() && (!n || *n != used))
            log_unused_value(key, v, QString::number(used));
    }
}

SettingsManager::~SettingsManager() = default;

QVariant SettingsManager::read(const QString& key, const QVariant& defaultValue) const {
    // The lock covers the lookup because sync may swap m_settings for another object in the
    // meantime.
    std::lock_guard lock(m_mutex);
    return m_settings->value(key, defaultValue);
}

QString SettingsManager::readText(const QString& key, const QString& defaultValue) const {
    return textForm(read(key, defaultValue));
}

// An invalid result means that the key is absent. set_setup_complete and put_back rely on this to
// choose between writing an old value back and removing the key.
QVariant SettingsManager::stored(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key) ? m_settings->value(key) : QVariant();
}

// Warns once per key and value for the life of this object, so getters that are called often do
// not flood the log; a different bad value for the same key is reported again.
void SettingsManager::log_unused_value(const QString& key, const QVariant& stored, const QString& used) const {
    const QString text = textForm(stored);
    {
        std::lock_guard lock(m_reportedMutex);
        // The zero character keeps key and text apart: without it, key "ab" with text "c" and key
        // "a" with text "bc" would make the same entry.
        const QString entry = key + QChar(0) + text;
        if (m_reported.contains(entry))
            return;
        m_reported.insert(entry);
    }
    log()->warn("Setting {}: the stored value \"{}\" is not used as written; using {}", key, text, used);
}

// defaultValue counts only when the key is absent. Stored text must be "true" in any letter case
// to give true; other text, "1" included, gives false, and anything but "false" is logged.
bool SettingsManager::readBool(const QString& key, bool defaultValue) const {
    const QVariant v = read(key, defaultValue);
    switch (v.typeId()) {
    case QMetaType::QString: {
        const bool on = v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        if (!on && v.toString().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
            log_unused_value(key, v, QStringLiteral("false"));
        return on;
    }
    case QMetaType::QStringList:
        return !v.toStringList().isEmpty();
    case QMetaType::QByteArray:
        return !v.toByteArray().isEmpty();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble() != 0.0;
    default:
        return v.toBool(); // booleans and whole numbers: anything but 0 is true
    }
}

void SettingsManager::write(const QString& key, const QVariant& value) {
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        // Compared before the new value is set. An absent key reads as an invalid variant, so its
        // first valid value counts as a change.
        changed = m_settings->value(key) != value;
        m_settings->setValue(key, value);
    }
    // Emitted after the lock is released, so a directly connected slot can call the getters of
    // this object without blocking on a lock held here.
    if (changed && isProviderKey(key))
        emit provider_settings_changed();
}

bool SettingsManager::is_setup_complete() const {
    return readBool(KEY_SETUP_COMPLETE, false);
}

// The flag holds only if it reached the disk. When sync fails, the earlier state is put back in
// the store, so that a later successful sync does not write a flag the caller was told had failed.
bool SettingsManager::set_setup_complete(bool complete) {
    // Read before the write, since afterwards an absent key could no longer be told from one that
    // held a value.
    const QVariant before = stored(KEY_SETUP_COMPLETE);
    write(KEY_SETUP_COMPLETE, complete);
    if (!sync()) {
        if (before.isValid())
            write(KEY_SETUP_COMPLETE, before);
        else {
            std::lock_guard lock(m_mutex);
            m_settings->remove(KEY_SETUP_COMPLETE);
        }
        return false;
    }
    log()->info("Setup complete flag set to {}", complete ? "True" : "False");
    return true;
}

int SettingsManager::get_font_size() const {
    const QVariant v = read(KEY_FONT_SIZE, DEFAULT_FONT_SIZE);
    const auto n = wholeNumber(v);
    // Clamped as a 64-bit number before it is narrowed to int, so a stored 9999999999 becomes
    // MAX_FONT_SIZE and does not wrap to some other number. Text that is no whole number gives the
    // default instead of a limit.
    const int size = n ? int(std::clamp<qint64>(*n, MIN_FONT_SIZE, MAX_FONT_SIZE)) : DEFAULT_FONT_SIZE;
    if (!n || *n != size)
        log_unused_value(KEY_FONT_SIZE, v, QString::number(size));
    return size;
}

void SettingsManager::set_font_size(int size) {
    // Clamped here as well, so that the getter finds a value in range and has nothing to warn
    // about.
    size = std::clamp(size, MIN_FONT_SIZE, MAX_FONT_SIZE);
    write(KEY_FONT_SIZE, size);
    log()->debug("Font size set to {}", size);
}

// Two fallbacks apply: an absent key gives DEFAULT_THEME_MODE, while text that names no mode gives
// SYSTEM and a warning.
ThemeMode SettingsManager::get_theme_mode() const {
    const QString text = readText(KEY_THEME_MODE, toString(DEFAULT_THEME_MODE));
    const std::optional<ThemeMode> mode = theme_mode_from_string(text);
    if (!mode)
        log_unused_value(KEY_THEME_MODE, text, toString(ThemeMode::SYSTEM));
    return mode.value_or(ThemeMode::SYSTEM);
}

void SettingsManager::set_theme_mode(ThemeMode mode) {
    write(KEY_THEME_MODE, toString(mode));
    log()->debug("Theme mode set to {}", toString(mode));
}

QString SettingsManager::get_organization_name() const {
    return readText(KEY_ORG_NAME);
}
void SettingsManager::set_organization_name(const QString& value) {
    write(KEY_ORG_NAME, value);
}
QString SettingsManager::get_organization_address() const {
    return readText(KEY_ORG_ADDRESS);
}
void SettingsManager::set_organization_address(const QString& value) {
    write(KEY_ORG_ADDRESS, value);
}
QString SettingsManager::get_sender_name() const {
    return readText(KEY_SENDER_NAME);
}
void SettingsManager::set_sender_name(const QString& value) {
    write(KEY_SENDER_NAME, value);
}
QString SettingsManager::get_sender_email() const {
    return readText(KEY_SENDER_EMAIL);
}
void SettingsManager::set_sender_email(const QString& value) {
    write(KEY_SENDER_EMAIL, value);
}
QString SettingsManager::get_reply_to() const {
    return readText(KEY_REPLY_TO);
}
void SettingsManager::set_reply_to(const QString& value) {
    write(KEY_REPLY_TO, value);
}
QString SettingsManager::get_unsubscribe_method() const {
    return readText(KEY_UNSUBSCRIBE_METHOD, QStringLiteral("mailto"));
}
void SettingsManager::set_unsubscribe_method(const QString& value) {
    write(KEY_UNSUBSCRIBE_METHOD, value);
}

// Falls back from the address of its own to the reply-to address and then to the sender address.
// The result is still empty when none of the three is set, so callers must allow for that.
QString SettingsManager::get_unsubscribe_email() const {
    QString address = readText(KEY_UNSUBSCRIBE_EMAIL);
    if (address.isEmpty())
        address = get_reply_to();
    if (address.isEmpty())
        address = get_sender_email();
    return address;
}
void SettingsManager::set_unsubscribe_email(const QString& value) {
    write(KEY_UNSUBSCRIBE_EMAIL, value);
}

QString SettingsManager::get_email_provider() const {
    return readText(KEY_PROVIDER, QStringLiteral("sendgrid"));
}
void SettingsManager::set_email_provider(const QString& value) {
    write(KEY_PROVIDER, value);
}

QString SettingsManager::get_imap_host() const {
    return readText(KEY_IMAP_HOST);
}
void SettingsManager::set_imap_host(const QString& value) {
    write(KEY_IMAP_HOST, value);
}

int SettingsManager::get_imap_port() const {
    const QVariant v = read(KEY_IMAP_PORT, DEFAULT_IMAP_PORT);
    const auto n = wholeNumber(v);
    // A number that does not fit an int is replaced by the default, not clamped as the font size
    // is: the nearest limit would mean nothing as a port.
    if (!n || *n < INT_MIN || *n > INT_MAX) {
        log_unused_value(KEY_IMAP_PORT, v, QString::number(DEFAULT_IMAP_PORT));
        return DEFAULT_IMAP_PORT;
    }
    return int(*n);
}
void SettingsManager::set_imap_port(int port) {
    write(KEY_IMAP_PORT, port);
}

bool SettingsManager::get_imap_use_ssl() const {
    return readBool(KEY_IMAP_USE_SSL, true);
}
void SettingsManager::set_imap_use_ssl(bool value) {
    write(KEY_IMAP_USE_SSL, value);
}
QString SettingsManager::get_imap_username() const {
    return readText(KEY_IMAP_USERNAME);
}
void SettingsManager::set_imap_username(const QString& value) {
    write(KEY_IMAP_USERNAME, value);
}
bool SettingsManager::get_imap_use_smtp_credentials() const {
    return readBool(KEY_IMAP_USE_SMTP_CREDENTIALS, true);
}
void SettingsManager::set_imap_use_smtp_credentials(bool value) {
    write(KEY_IMAP_USE_SMTP_CREDENTIALS, value);
}
QString SettingsManager::get_imap_folder() const {
    return readText(KEY_IMAP_FOLDER, QStringLiteral("INBOX"));
}
void SettingsManager::set_imap_folder(const QString& value) {
    write(KEY_IMAP_FOLDER, value);
}

// Hands out the raw variant without the conversions of the typed getters, so a number or a flag
// may arrive as text and the caller has to convert it.
QVariant SettingsManager::get_value(const QString& key, const QVariant& defaultValue) const {
    return read(key, defaultValue);
}

void SettingsManager::set_value(const QString& key, const QVariant& value) {
    write(key, value);
}

// Takes a snapshot for put_back. Each asked key gets an entry, with an invalid variant for one
// that is absent, so that restoring can remove keys that were added later.
QHash<QString, QVariant> SettingsManager::stored_values(const QStringList& keys) const {
    QHash<QString, QVariant> out;
    for (const QString& key : keys)
        out.insert(key, stored(key));
    return out;
}

// Restores a snapshot from stored_values in the store object; whether it reached the disk is
// learned from a separate sync. Keys written back signal through write one by one, while removals
// are gathered into one signal after the loop.
void SettingsManager::put_back(const QHash<QString, QVariant>& values) {
    bool providerChanged = false;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.value().isValid()) {
            // Called before this loop takes m_mutex, because write locks it itself.
            write(it.key(), it.value());
            continue;
        }
        std::lock_guard lock(m_mutex);
        // A key that is already absent is skipped, so that it does not count as a provider change.
        if (!m_settings->contains(it.key()))
            continue;
        m_settings->remove(it.key());
        providerChanged = providerChanged || isProviderKey(it.key());
    }
    if (providerChanged)
        emit provider_settings_changed();
}

// Returns whether the settings could be written and keeps the reason for sync_failure_reason.
// After a failure the next call begins with a new store object, so one bad attempt does not make
// the later ones look failed.
bool SettingsManager::sync() {
    bool written = false;
    QString file;
    {
        std::lock_guard lock(m_mutex);
        if (m_syncFailed) {
            // The status stays at the first error for the object's life. A fresh object over the same file
            // shares the values not yet written and reports this attempt on its own.
            auto fresh =
                std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, ORGANIZATION, APPLICATION);
            // Swapped while both objects exist: the old one is destroyed at the end of this block,
            // after the new one has joined it on the same file.
            m_settings.swap(fresh);
        }
        m_settings->sync();
        // A load that met a format error keeps that status, which would hide a failed write: ask the file too.
        written = m_settings->status() != QSettings::AccessError && m_settings->isWritable();
        m_syncFailed = !written;
        file = m_settings->fileName();
    }
    // The store does not say why; a trial write beside the file does.
    const QString reason = written ? QString() : probe_write_failure(file);
    {
        // Locked a second time because the trial write runs between the two blocks without the
        // lock, so readers of settings do not wait for it. Success stores an empty reason, which
        // clears that of an earlier failure.
        std::lock_guard lock(m_mutex);
        m_syncFailureReason = reason;
    }
    if (written)
        log()->debug("Settings synced to storage");
    else
        log()->error("Settings could not be written to {}: {}", file, reason);
    return written;
}

QString SettingsManager::sync_failure_reason() const {
    std::lock_guard lock(m_mutex);
    return m_syncFailureReason;
}

// Writes two keys per window: the geometry bytes, and a flag that window_user_sized reads back and
// that is false for windows never stored.
void SettingsManager::store_window_geometry(const QString& windowId, const QByteArray& geometry, bool user_sized) {
    write(QStringLiteral("geometry/") + windowId, geometry);
    write(QStringLiteral("geometry_user_sized/") + windowId, user_sized);
    log()->debug("Saved geometry for {}", windowId);
}

std::optional<QByteArray> SettingsManager::stored_window_geometry(const QString& windowId) const {
    const QVariant stored = read(QStringLiteral("geometry/") + windowId, QVariant());
    // Only a value that comes back as a byte array is accepted. Text, such as a hand-edited entry,
    // counts as nothing stored and is not passed on as geometry.
    if (!stored.isValid() || stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return stored.toByteArray();
}

bool SettingsManager::window_user_sized(const QString& windowId) const {
    return readBool(QStringLiteral("geometry_user_sized/") + windowId, false);
}

void SettingsManager::save_splitter_state(const QByteArray& state, const QString& splitterId) {
    write(QStringLiteral("splitter/") + splitterId, state);
    log()->debug("Saved splitter state for {}", splitterId);
}

std::optional<QByteArray> SettingsManager::restore_splitter_state(const QString& splitterId) const {
    const QVariant stored = read(QStringLiteral("splitter/") + splitterId, QVariant());
    // Follows the same rule as the window geometry: an absent key or a value of another type gives
    // nullopt, so the caller keeps its own layout.
    if (!stored.isValid() || stored.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    log()->debug("Restored splitter state for {}", splitterId);
    return stored.toByteArray();
}

QString SettingsManager::file_name() const {
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

// The instance is built on the first call, and the language makes that initialization thread-safe.
// The static owns the object, so callers must not delete the pointer.
SettingsManager* get_settings_manager() {
    // Destroyed at process end, which writes pending changes to storage.
    static SettingsManager instance;
    return &instance;
}

} // namespace vonnel
