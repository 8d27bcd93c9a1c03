#include "app_model.h"
#include "hud_window.h"
#include "production_services.h"
#include "tray_status_item.h"

namespace velto::ui {

AppServices AppServices::production() {
    AppServices s;
    s.defaults = &DefaultsDomain::standard();
    s.scheduler = &engine::Scheduler::main();
    s.physicalMemory = [] { return physicalMemoryBytes(); };
    s.makeUpdater = [](engine::Scheduler&) { return std::make_unique<Updater>(); };
    s.historyFolder = applicationSupportFolder();
    s.makeModelManager = [](const QString&) { return std::make_unique<IdleModelManager>(); };
    s.makeController = [](ModelManagerApi&, std::function<bool()>) {
        return std::make_unique<IdleDictationController>();
    };
    s.makeOnboarding = [] { return std::make_unique<NoOnboardingWindow>(); };
    s.makeHudPanel = HUDWindow::factory(*s.scheduler);
    s.makeStatusItem = [](AppModel& model) { return std::make_unique<TrayStatusItem>(model); };
    return s;
}

}  // namespace velto::ui
