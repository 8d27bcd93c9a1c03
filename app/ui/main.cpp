#include "velto_app.h"

#include <QApplication>
#include <QSettings>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velto::ui::AppDelegate::applicationWillFinishLaunching();

    // A relaunched instance waits for the old one to let go.
    const bool relaunched = app.arguments().contains(QStringLiteral("--relaunched"));
    velto::ui::SingleInstance instance;
    if (!instance.acquire(relaunched ? 5000 : 0)) return 0;

    velto::ui::VeltoApp velto;
    const int code = QApplication::exec();
    // Every store has already written its changes; end without running
    // destructors, which would wait on workers (downloads, the pipeline).
    QSettings().sync();
    std::fflush(nullptr);
    std::_Exit(code);
}
