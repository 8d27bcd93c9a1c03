// Home and XDG folders of a test's own for a process it starts, so the app
// never reads or writes the developer's.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace velto::test {

inline void usePrivateFolders(QProcessEnvironment& env, const QDir& dir) {
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = dir.filePath(QString::fromLatin1(var));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(var), path);
    }
}

}  // namespace velto::test
