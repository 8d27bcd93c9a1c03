// CPU of the tray glyph animation on the StatusNotifierItem path: the real
// tray wrapper and the main-thread scheduler animate the spinner for a few
// seconds while a host fetches every icon. Prints the process CPU time per
// second of animation, minus the idle event loop. Run with
// bench/tray/run_sni.sh (private X server and session bus).
#include "tray/status_item_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `ms`; returns the CPU seconds it took.
double cpuDuring(int ms) {
    const double before = cpuSeconds();
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    return cpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "no tray available\n");
        return 1;
    }
    using velto::design::MarkState;
    velto::ui::StatusItemController controller({}, std::make_unique<velto::ui::SystemTrayIcon>(),
                                               velto::engine::Scheduler::main());
    const int seconds = 5;
    cpuDuring(1000);  // registration with the host settles
    const double idle = cpuDuring(seconds * 1000) / seconds;
    controller.setGlyph(MarkState::transcribing(), true);
    const double animating = cpuDuring(seconds * 1000) / seconds;
    controller.setGlyph(MarkState::idle(), false);
    std::printf(
        "idle event loop: %.0f us CPU/s\nanimating: %.0f us CPU/s\nanimation cost: %.0f us CPU per second (%.2f %% of "
        "one core)\n",
        idle * 1e6, animating * 1e6, (animating - idle) * 1e6, (animating - idle) * 100);
    return 0;
}
