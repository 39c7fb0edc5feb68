#pragma once

#include "services/theme_mode.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>
#include <optional>

namespace vonnel {

// Typed access to the user's preferences in the desktop settings store. One per process
// (get_settings_manager); every access to the store goes through one lock, so worker threads may read
// while the GUI thread writes. Secrets never come here: they live in the credential store.
class SettingsManager : public QObject {
    Q_OBJECT
public:
    static constexpr int DEFAULT_FONT_SIZE = 16;
    static constexpr ThemeMode DEFAULT_THEME_MODE = ThemeMode::SYSTEM;
    static constexpr int MIN_FONT_SIZE = 10;
    static constexpr int MAX_FONT_SIZE = 32;
    static constexpr int DEFAULT_IMAP_PORT = 993;

    static inline const QString KEY_SETUP_COMPLETE = QStringLiteral("app/setup_complete");
    static inline const QString KEY_FONT_SIZE = QStringLiteral("accessibility/font_size");
    static inline const QString KEY_THEME_MODE = QStringLiteral("accessibility/theme_mode");
    static inline const QString KEY_ORG_NAME = QStringLiteral("sender/org_name");
    static inline const QString KEY_ORG_ADDRESS = QStringLiteral("sender/org_address");
    static inline const QString KEY_SENDER_NAME = QStringLiteral("sender/sender_name");
    static inline const QString KEY_SENDER_EMAIL = QStringLiteral("sender/sender_email");
    static inline const QString KEY_REPLY_TO = QStringLiteral("sender/reply_to");
    static inline const QString KEY_UNSUBSCRIBE_METHOD = QStringLiteral("sender/unsubscribe_method");
    static inline const QString KEY_UNSUBSCRIBE_EMAIL = QStringLiteral("sender/unsubscribe_email");
    static inline const QString KEY_PROVIDER = QStringLiteral("email/provider");
    static inline const QString KEY_SMTP_HOST = QStringLiteral("smtp/host");
    static inline const QString KEY_SMTP_PORT = QStringLiteral("smtp/port");
    static inline const QString KEY_SMTP_USE_TLS = QStringLiteral("smtp/use_tls");
    static inline const QString KEY_SMTP_USERNAME = QStringLiteral("smtp/username");
    static inline const QString KEY_IMAP_HOST = QStringLiteral("imap/host");
    static inline const QString KEY_IMAP_PORT = QStringLiteral("imap/port");
    static inline const QString KEY_IMAP_USE_SSL = QStringLiteral("imap/use_ssl");
    static inline const QString KEY_IMAP_USERNAME = QStringLiteral("imap/username");
    static inline const QString KEY_IMAP_USE_SMTP_CREDENTIALS = QStringLiteral("imap/use_smtp_credentials");
    static inline const QString KEY_IMAP_FOLDER = QStringLiteral("imap/folder");
    static inline const QString KEY_BATCH_SIZE = QStringLiteral("email/batch_size");
    static inline const QString KEY_RATE_LIMIT = QStringLiteral("email/rate_limit");
    static inline const QString KEY_RETRY_COUNT = QStringLiteral("email/retry_count");
    static inline const QString KEY_AUTO_UNSUBSCRIBE = QStringLiteral("email/auto_unsubscribe");
    static inline const QString KEY_TRACK_OPENS = QStringLiteral("email/track_opens");
    static inline const QString KEY_TRACK_CLICKS = QStringLiteral("email/track_clicks");

    // Opens the native store of organisation and application "NonProfitVonnel".
    explicit SettingsManager(QObject* parent = nullptr);
    ~SettingsManager() override;

    bool is_setup_complete() const;
    // Writes the flag and syncs at once; false when the file could not be written, and then the flag in memory
    // stays as it was, so nothing counts as set up that the next start would not find.
    bool set_setup_complete(bool complete = true);

    int get_font_size() const;
    void set_font_size(int size);
    ThemeMode get_theme_mode() const;
    void set_theme_mode(ThemeMode mode);

    QString get_organization_name() const;
    void set_organization_name(const QString& value);
    QString get_organization_address() const;
    void set_organization_address(const QString& value);
    QString get_sender_name() const;
    void set_sender_name(const QString& value);
    QString get_sender_email() const;
    void set_sender_email(const QString& value);
    QString get_reply_to() const;
    void set_reply_to(const QString& value);
    QString get_unsubscribe_method() const;
    void set_unsubscribe_method(const QString& value);
    // Falls back to the reply address, then the sender address, when nothing is stored.
    QString get_unsubscribe_email() const;
    void set_unsubscribe_email(const QString& value);

    QString get_email_provider() const;
    void set_email_provider(const QString& value);

    QString get_imap_host() const;
    void set_imap_host(const QString& value);
    int get_imap_port() const;
    void set_imap_port(int port);
    bool get_imap_use_ssl() const;
    void set_imap_use_ssl(bool value);
    QString get_imap_username() const;
    void set_imap_username(const QString& value);
    bool get_imap_use_smtp_credentials() const;
    void set_imap_use_smtp_credentials(bool value);
    QString get_imap_folder() const;
    void set_imap_folder(const QString& value);

    // The value as the store hands it back (often text), or the default.
    QVariant get_value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void set_value(const QString& key, const QVariant& value);
    // The stored values of keys, an invalid value for a key not stored; put_back makes them the values in effect
    // again (removing the keys that were not stored), as a change that could not be written is undone.
    QHash<QString, QVariant> stored_values(const QStringList& keys) const;
    void put_back(const QHash<QString, QVariant>& values);
    // Writes pending changes to storage; false when the settings file could not be written (file_name() says
    // which). The values stay in memory and the next sync tries again.
    bool sync();
    // Why the last sync that failed could not write the file ("the disk is full (...)", "Permission denied"...);
    // empty after a sync that succeeded, or when the reason could not be found.
    QString sync_failure_reason() const;

    // Logs, once per key and stored value, that a reader could not use the stored value as written and which
    // value it used instead, so that what a screen shows can be traced to the file.
    void log_unused_value(const QString& key, const QVariant& stored, const QString& used) const;

    // A window's place and size as QWidget::saveGeometry gives them, and whether the user chose the size: a size the
    // program gave a window for what it once held is not brought back (ui/components/window_geometry.h applies them).
    void store_window_geometry(const QString& windowId, const QByteArray& geometry, bool user_sized);
    std::optional<QByteArray> stored_window_geometry(const QString& windowId) const;
    bool window_user_sized(const QString& windowId) const;
    void save_splitter_state(const QByteArray& state, const QString& splitterId);
    std::optional<QByteArray> restore_splitter_state(const QString& splitterId) const;

    QString file_name() const;

    // What was found in the settings file's place at start when it could not be read as settings (binary garbage,
    // a folder), where it was put aside, and that the defaults are in use; empty when the file was fine.
    QString load_problem() const { return m_loadProblem; }

signals:
    // The provider or one of the SMTP connection keys changed: cached senders are stale.
    void provider_settings_changed();

private:
    QVariant read(const QString& key, const QVariant& defaultValue) const;
    // The stored value, or an invalid one when the key is not stored.
    QVariant stored(const QString& key) const;
    QString readText(const QString& key, const QString& defaultValue = QString()) const;
    bool readBool(const QString& key, bool defaultValue) const;
    void write(const QString& key, const QVariant& value);
    void reportFixedSendFigures() const;
    // Puts an unreadable settings file (or a folder in its place) aside and starts a fresh store; returns what the
    // user is told, or empty text.
    QString setAsideUnreadableFile();

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    bool m_syncFailed = false;
    QString m_loadProblem;
    QString m_syncFailureReason;
    mutable std::mutex m_reportedMutex;
    mutable QSet<QString> m_reported;
};

SettingsManager* get_settings_manager();

} // namespace vonnel
