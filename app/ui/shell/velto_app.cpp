#include "shell/velto_app.h"

#include "history/history_window_view.h"
#include "settings/settings_view.h"
#include "velto/design/typography.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

namespace velto::ui {

namespace {
VeltoApp* current = nullptr;
}

void AppDelegate::applicationWillFinishLaunching() {
    QCoreApplication::setOrganizationName(QStringLiteral("Velto"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("velto.app"));
    QCoreApplication::setApplicationName(QStringLiteral("Velto"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.velto.Velto"));
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    design::registerBundledFonts();
}

QString SingleInstance::lockPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir + QStringLiteral("/app.velto.Velto.lock");
}

bool SingleInstance::acquire(int waitMs, const QString& path) {
    lock_ = std::make_unique<QLockFile>(path);
    // Stale only when its process is gone: a long-running instance keeps it.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(waitMs)) return true;
    lock_.reset();
    return false;
}

VeltoApp::VeltoApp() : VeltoApp(AppServices::production()) {}

VeltoApp::VeltoApp(AppServices services) {
    current = this;
    const auto makeModelsSource = services.makeModelsSource;
    model_ = std::make_unique<AppModel>(std::move(services));
    modelsSource_ = makeModelsSource(*model_);
    updateWindow_ = std::make_unique<UpdateWindow>(model_->updater());
    router_.setFactory(Window::history, [this] {
        auto* window = new HistoryWindowView(model_->historyStore(), model_->settingsStore(), model_->scheduler());
        QObject::connect(window, &HistoryWindowView::enableInSettingsRequested, window, [this] {
            SettingsView::requestPane(SettingsView::Pane::history);
            router_.open(Window::settings);
        });
        return window;
    });
    router_.setFactory(Window::settings, [this] {
        auto* view = new SettingsView(model_->settingsStore(), model_->historyStore(), model_->updater(),
                                      *modelsSource_, model_->scheduler());
        QObject::connect(view, &SettingsView::historyRequested, view, [this] { router_.open(Window::history); });
        const auto showRefusal = [this, view] { view->showHotkeyRefused(model_->hotkeyRefused()); };
        QObject::connect(model_.get(), &AppModel::hotkeyRefusedChanged, view, showRefusal);
        showRefusal();
        return view;
    });
}

VeltoApp* VeltoApp::instance() { return current; }

QString VeltoApp::runningLine(bool trayAvailable, engine::HotkeyKey key, bool toggle) {
    const QString label = QString::fromUtf8(engine::label(key).data(), qsizetype(engine::label(key).size()));
    const QString use = toggle ? QStringLiteral("press %1 to start and stop dictating").arg(label)
                               : QStringLiteral("hold %1 to dictate").arg(label);
    return trayAvailable
               ? QStringLiteral("Velto is running in the system tray: %1; quit from its panel or with Ctrl+C.").arg(use)
               : QStringLiteral("Velto is running without a system tray: %1; quit with Ctrl+C.").arg(use);
}

void VeltoApp::announceStart(bool trayAvailable, engine::LogSink& log) {
    if (!trayAvailable)
        log.write(engine::LogSink::Level::error, "tray",
                  "no system tray found; the panel cannot be shown until one appears");
    const SettingsStore& settings = model_->settingsStore();
    std::printf("%s\n", runningLine(trayAvailable, settings.hotkeyKey(), settings.hotkeyToggle()).toUtf8().constData());
    std::fflush(stdout);
}

void VeltoApp::quit(AppModel& model) {
    model.prepareForQuit();
    QCoreApplication::exit(0);
}

}  // namespace velto::ui
