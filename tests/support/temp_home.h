#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace vonnel::test {

// Points HOME at a fresh folder for the life of the object: the wizard keeps its files under the home folder.
class TempHome {
public:
    TempHome() : m_old(qgetenv("HOME")) { qputenv("HOME", m_dir.path().toUtf8()); }
    ~TempHome() { qputenv("HOME", m_old); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }

private:
    QByteArray m_old;
    QTemporaryDir m_dir;
};

} // namespace vonnel::test
