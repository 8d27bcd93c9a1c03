// The application object: the one AppModel, the window router and the quit
// path, plus the one-instance lock.
#pragma once

#include "shell/app_model.h"
#include "settings/models_source.h"
#include "shell/window_router.h"
#include "update/update_window.h"
#include "velto/engine/log_sink.h"

#include <QLockFile>
#include <QString>

#include <memory>

namespace velto::ui {

// Runs before any view or store exists.
class AppDelegate {
public:
    // Names the application (the stores' locations depend on it) and
    // registers the bundled fonts.
    static void applicationWillFinishLaunching();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
};

// One Velto per user session: a lock file in the runtime folder.
class SingleInstance {
public:
    // What a second start prints on standard output before it exits.
    static constexpr const char* alreadyRunningLine = "Velto is already running.";
    static QString lockPath();
    // Waits up to `waitMs` for another instance to let go; false when it holds on.
    bool acquire(int waitMs, const QString& path = lockPath());

private:
    std::unique_ptr<QLockFile> lock_;
};

class VeltoApp {
public:
    VeltoApp();
    explicit VeltoApp(AppServices services);

    AppModel& model() { return *model_; }
    WindowRouter& router() { return router_; }

    // The one line on standard output once Velto runs: where it is, the
    // hotkey and how to quit.
    static QString runningLine(bool trayAvailable, engine::HotkeyKey key, bool toggle);
    // Prints that line; without a tray it also logs that the panel cannot be
    // shown, since nothing else would appear on screen.
    void announceStart(bool trayAvailable, engine::LogSink& log = engine::LogSink::system());

    // Ends the run loop without closing any window (closing handlers must not
    // run on quit); downloads are cancelled first.
    static void quit(AppModel& model);
    static VeltoApp* instance();

private:
    // Before the router: the settings window it holds uses it until it goes.
    std::unique_ptr<ModelsSource> modelsSource_;
    WindowRouter router_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<UpdateWindow> updateWindow_;
};

}  // namespace velto::ui
