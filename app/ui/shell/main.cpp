#include "shell/velto_app.h"
#include "shell/x11_session.h"

#include <QApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[0], &byte, 1);
}

// The session ending (or Ctrl+C in a terminal) quits the way the panel's Quit does.
void quitOnTerminate(velto::ui::AppModel& model, QObject* context) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [&model] { velto::ui::VeltoApp::quit(model); });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    velto::ui::useX11Platform();
    if (const auto problem = velto::ui::x11SessionProblem()) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }
    QApplication app(argc, argv);
    velto::ui::AppDelegate::applicationWillFinishLaunching();

    // A relaunched instance waits for the old one to let go.
    const bool relaunched = app.arguments().contains(QStringLiteral("--relaunched"));
    velto::ui::SingleInstance instance;
    if (!instance.acquire(relaunched ? 5000 : 0)) {
        std::printf("%s\n", velto::ui::SingleInstance::alreadyRunningLine);
        return 0;
    }

    velto::ui::VeltoApp velto;
    quitOnTerminate(velto.model(), &app);
    velto.announceStart(QSystemTrayIcon::isSystemTrayAvailable());
    const int code = QApplication::exec();
    // Every store has already written its changes; end without running
    // destructors, which would wait on workers (downloads, the pipeline).
    QSettings().sync();
    std::fflush(nullptr);
    std::_Exit(code);
}
