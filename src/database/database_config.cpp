/*
 * Settles where the database file lies, from a .env file and the process environment, and makes
 * sure its folder exists. The constructor first merges the file into the environment, then copies
 * three variables into members, with defaults for the paths. The URL getters and the folder check
 * work from those members alone, so a later change to the environment does not reach an existing
 * object.
 */
#include "database/database_config.h"

#include "services/sendgrid/client_config.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace vonnel {

namespace {
Logger log() {
    static Logger l = get_logger("vonnel_app.database.config");
    return l;
}

QString unquote(QString v) {
    v = v.trimmed();
    // The length test keeps a lone quote character from counting as both opening and closing
    // quote. Inside double quotes \n and \" are unescaped; single-quoted text is kept as it
    // stands.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front()) {
        const bool dbl = v.front() == QLatin1Char('"');
        v = v.mid(1, v.size() - 2);
        if (dbl)
            v.replace(QStringLiteral("\\n"), QStringLiteral("\n"))
                .replace(QStringLiteral("\\\""), QStringLiteral("\""));
        return v;
    }
    // An unquoted value ends at " #" (inline comment).
    int hash = v.indexOf(QStringLiteral(" #"));
    if (hash >= 0)
        v = v.left(hash).trimmed();
    return v;
}
} // namespace

QString DatabaseConfig::find_env_file() {
    QDir dir = QDir::current();
    // Ends at the root, where cdUp() fails; the empty result means no file was found.
    while (true) {
        const QString candidate = dir.filePath(QStringLiteral(".env"));
        if (QFileInfo(candidate).isFile())
            return candidate;
        if (!dir.cdUp())
            return QString();
    }
}

QString DatabaseConfig::load_env_file(const QString& envFile) {
    const QString path = envFile.isEmpty() ? find_env_file() : envFile;
    // An explicit path that does not exist gives an empty result too; the search upwards is not
    // tried in its place.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QString();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("Cannot read environment file " + path.toStdString() + ": " +
                                 f.errorString().toStdString());
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("export ")))
            line = line.mid(7).trimmed();
        // Only the first '=' splits, so A=b=c gives A the value b=c. A line without '=' or without
        // a name before it is skipped.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed().toLocal8Bit();
        if (key == ClientConfig::BASE_URL_ENV) {
            // A stray file higher up the tree must not redirect the API key.
            log()->warn("Ignoring {} in {}: it is taken from the process environment only", key.constData(), path);
            continue;
        }
        // A variable set to an empty text counts as set. As each accepted line is put into the
        // environment at once, the first of two lines with the same key wins.
        if (qEnvironmentVariableIsSet(key.constData()))
            continue;
        qputenv(key.constData(), unquote(line.mid(eq + 1)).toLocal8Bit());
    }
    return path;
}

DatabaseConfig::DatabaseConfig(const QString& envFile) {
    // Must run before the reads below, or values from the file would be missed.
    load_env_file(envFile);
    auto env = [](const char* name) { return QString::fromLocal8Bit(qgetenv(name)); };
    m_dbPath = env("DB_PATH");
    if (m_dbPath.isEmpty())
        m_dbPath = QString::fromLatin1(DEFAULT_DB_PATH);
    m_testDbPath = env("TEST_DB_PATH");
    if (m_testDbPath.isEmpty())
        m_testDbPath = QString::fromLatin1(DEFAULT_TEST_DB_PATH);
    const QString url = env("DATABASE_URL");
    if (!url.isEmpty())
        m_databaseUrl = url;
    log()->debug("Database configuration loaded: db_path={}", m_dbPath);
}

QString DatabaseConfig::database_url() const {
    return m_databaseUrl ? *m_databaseUrl : QStringLiteral("sqlite:///") + m_dbPath;
}

QString DatabaseConfig::test_database_url() const {
    return QStringLiteral("sqlite:///") + m_testDbPath;
}

QString DatabaseConfig::ensure_db_directory() const {
    // data/test.db gives "data"; a bare file name gives ".".
    const QString folder = QFileInfo(m_dbPath).path();
    QDir dir(folder);
    if (!dir.exists()) {
        log()->info("Creating database directory: {}", folder);
        if (!QDir().mkpath(folder)) {
            // Climbs to the nearest existing ancestor, since a missing folder has no permissions
            // to ask about. The path is made absolute so that the climb can end at "/".
            const QFileInfo parent = [&] {
                QFileInfo fi(QFileInfo(folder).absoluteFilePath());
                while (!fi.exists() && fi.absoluteFilePath() != QLatin1String("/"))
                    fi = QFileInfo(fi.absolutePath());
                return fi;
            }();
            if (parent.isDir() && !parent.isWritable())
                throw std::runtime_error("Permission denied: '" + folder.toStdString() + "'");
            throw std::runtime_error("Cannot create directory: '" + folder.toStdString() + "'");
        }
    }
    return folder;
}

bool DatabaseConfig::validate() const {
    try {
        ensure_db_directory();
    } catch (const std::exception& e) {
        // The two failures are told apart by the start of the message thrown in
        // ensure_db_directory(), so both texts must change together.
        if (QString::fromUtf8(e.what()).startsWith(QLatin1String("Permission denied")))
            log()->error("Cannot create database directory: permission denied");
        else
            log()->error("Cannot create database directory: {}", e.what());
        return false;
    }
    log()->info("Database configuration validated successfully");
    return true;
}

} // namespace vonnel
