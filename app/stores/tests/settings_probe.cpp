// Prints the stored language of the settings under the given application
// name (in Qt's test mode): the second process of the settings store test.
#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

#include "settings_store.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("velto-tests"));
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
    velto::SettingsStore store;
    std::printf("language=%s\n", store.language().toUtf8().constData());
    return 0;
}
