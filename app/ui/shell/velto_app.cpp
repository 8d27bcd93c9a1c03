#include "shell/velto_app.h"

#include "settings/settings_view.h"
#include "velto/design/typography.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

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
    model_ = std::make_unique<AppModel>(std::move(services));
    updateWindow_ = std::make_unique<UpdateWindow>(model_->updater());
    router_.setFactory(Window::settings, [this] {
        auto* view = new SettingsView(model_->settingsStore(), model_->historyStore(), model_->updater());
        QObject::connect(view, &SettingsView::historyRequested, view, [this] { router_.open(Window::history); });
        return view;
    });
}

VeltoApp* VeltoApp::instance() { return current; }

void VeltoApp::quit(AppModel& model) {
    model.prepareForQuit();
    QCoreApplication::exit(0);
}

}  // namespace velto::ui
