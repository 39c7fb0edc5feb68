#pragma once

#include <QString>
#include <optional>

namespace vonnel {

// Loads the environment file and reads the database location from the environment.
class DatabaseConfig {
public:
    static constexpr const char* DEFAULT_DB_PATH = "data/nonprofit_vonnel.db";
    static constexpr const char* DEFAULT_TEST_DB_PATH = "data/test.db";

    // envFile: explicit environment file; when empty the nearest ".env" in the working directory or above.
    explicit DatabaseConfig(const QString& envFile = QString());

    QString db_path() const { return m_dbPath; }
    QString test_db_path() const { return m_testDbPath; }
    QString database_url() const;
    QString test_database_url() const;
    // Creates the folder of db_path (with parents) when missing; returns the folder.
    QString ensure_db_directory() const;
    bool validate() const;

    // KEY=VALUE lines added to the process environment without overriding what is set. Throws on an
    // unreadable file; a missing file is no error. Returns the file used (empty when none).
    static QString load_env_file(const QString& envFile = QString());
    static QString find_env_file();

private:
    QString m_dbPath;
    QString m_testDbPath;
    std::optional<QString> m_databaseUrl;
};

} // namespace vonnel
