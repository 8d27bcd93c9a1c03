// Prints the stored language and dictionary size of the settings under the
// given application name (in Qt's test mode, or below the settings folder
// given second): the second process of the settings store tests.
#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

#include "settings_store.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    QStandardPaths::setTestModeEnabled(true);
    if (argc > 2) QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[2]));
    QCoreApplication::setOrganizationName(QStringLiteral("velto-tests"));
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
    velto::SettingsStore store;
    std::printf("language=%s\n", store.language().toUtf8().constData());
    std::printf("dictionary=%zu\n", store.dictionary().size());
    return 0;
}
