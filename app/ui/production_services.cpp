#include "app_model.h"
#include "hud_window.h"
#include "stats_panel_view.h"
#include "velto/engine/model_manager.h"
#include "velto/ui/status_item_controller.h"
#include "velto_app.h"

namespace velto::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The onboarding window is not built yet: its entry opens nothing.
class NoOnboardingWindow final : public OnboardingPresenterApi {
public:
    void show(AppModel&, std::function<void()>) override {}
};

class ManagerAdapter final : public QObject, public ModelManagerApi {
public:
    ManagerAdapter(const QString& activeLlmId, std::shared_ptr<engine::ModelEngines> engines)
        : manager_(activeLlmId.toStdString(), std::move(engines)) {
        const auto published = [this] {
            if (onProgressChanged) onProgressChanged();
        };
        connect(&manager_, &engine::ModelManager::sttProgressChanged, this, published);
        connect(&manager_, &engine::ModelManager::llmProgressChanged, this, published);
        connect(&manager_, &engine::ModelManager::llmSwitchChanged, this, published);
        manager_.onLlmActiveChanged = [this](const std::string& id) {
            if (onLlmActiveChanged) onLlmActiveChanged(qs(id));
        };
    }
    engine::ModelProgress sttProgress() const override { return manager_.sttProgress(); }
    engine::ModelProgress llmProgress() const override { return manager_.llmProgress(); }
    std::optional<engine::ModelProgress> llmSwitch() const override {
        if (!manager_.llmSwitch()) return std::nullopt;
        return manager_.llmSwitch()->progress;
    }
    bool allModelsReady() const override { return manager_.allModelsReady(); }
    void loadStt() override { manager_.loadStt(); }
    void loadLlm() override { manager_.loadLlm(); }
    void switchLlm(const QString& id) override { manager_.switchLlm(id.toStdString()); }
    // The process exits right after without joining, which ends the other transfers.
    void cancelAll() override { manager_.cancelSwitch(); }
    void setExpectedBytes(std::int64_t stt, std::int64_t llm) override {
        manager_.expectedSttBytes = stt;
        manager_.expectedLlmBytes = llm;
    }

private:
    engine::ModelManager manager_;
};

// Forwards the real controller's calls to whatever AppModel installed, so the
// providers and handlers can be set in any order.
class ControllerAdapter final : public DictationControllerApi {
public:
    ControllerAdapter(std::shared_ptr<engine::ParakeetSttEngine> stt, std::shared_ptr<engine::HotSwapLlmEngine> llm,
                      std::function<bool()> llmIsReady)
        : c_(std::make_shared<engine::DictationController>(std::move(stt), llm, std::move(llmIsReady))), llm_(llm) {
        c_->settingsProvider = [this] { return settingsProvider(); };
        c_->dictionaryProvider = [this] { return dictionaryProvider(); };
        c_->snippetsProvider = [this] { return snippetsProvider(); };
        c_->appModeOverridesProvider = [this] { return appModeOverridesProvider(); };
        c_->customModesProvider = [this] { return customModesProvider(); };
        c_->quickModeIdProvider = [this] {
            const auto id = quickModeIdProvider();
            return id ? std::optional<std::string>(id->toStdString()) : std::nullopt;
        };
        c_->toggleModeProvider = [this] { return toggleModeProvider(); };
        c_->soundCuesProvider = [this] { return soundCuesProvider(); };
        c_->autoPasteProvider = [this] { return autoPasteProvider(); };

        c_->stateHandler = [this](const velto_core::SessionState& s) {
            if (stateHandler) stateHandler(s);
        };
        c_->activeModeHandler = [this](const std::optional<std::string>& name) {
            if (activeModeHandler) activeModeHandler(name ? std::optional<QString>(qs(*name)) : std::nullopt);
        };
        c_->statusHandler = [this](const std::string& text) {
            if (statusHandler) statusHandler(qs(text));
        };
        c_->levelHandler = [this](float level) {
            if (levelHandler) levelHandler(level);
        };
        c_->partialHandler = [this](const std::string& text) {
            if (partialHandler) partialHandler(qs(text));
        };
        c_->copyOnlyHandler = [this] {
            if (copyOnlyHandler) copyOnlyHandler();
        };
        c_->completionHandler = [this](const DictationOutcome& outcome) {
            if (completionHandler) completionHandler(outcome);
        };
    }
    void start(engine::HotkeyKey key) override { c_->start(key); }
    void updateHotkey(engine::HotkeyKey key) override { (void)c_->updateHotkey(key); }
    void warmCleanup() override {
        if (const auto instructions = c_->cleanupInstructions()) llm_->warm(*instructions);
    }

private:
    std::shared_ptr<engine::DictationController> c_;
    std::shared_ptr<engine::HotSwapLlmEngine> llm_;
};

class StatusItemAdapter final : public StatusItemApi {
public:
    explicit StatusItemAdapter(AppModel& model) {
        StatusItemModel m;
        m.subscribeSessionState = [&model](QObject* context,
                                           std::function<void(const velto_core::SessionState&)> handler) {
            handler(model.sessionState());
            return QObject::connect(&model, &AppModel::sessionStateChanged, context,
                                    [&model, handler] { handler(model.sessionState()); });
        };
        m.level = [&model] { return model.level(); };
        m.makePanelView = [&model](const StatusItemModel::PanelViewContext& context) -> QWidget* {
            StatsPanelView::Actions actions;
            actions.dismiss = context.dismiss;
            actions.openSettings = [] {
                if (auto* app = VeltoApp::instance()) app->router().openSettings();
            };
            actions.openWindow = [](const QString& id) {
                if (auto* app = VeltoApp::instance()) app->router().openWindow(id);
            };
            actions.quit = [&model] { VeltoApp::quit(model); };
            auto* view = new StatsPanelView(model, std::move(actions));
            view->setShowCount(int(context.showCount));
            return view;
        };
        controller_ =
            std::make_unique<StatusItemController>(std::move(m), std::make_unique<SystemTrayIcon>(), model.scheduler());
    }
    void flashInserted() override { controller_->flashInserted(); }

private:
    std::unique_ptr<StatusItemController> controller_;
};

}  // namespace

AppServices AppServices::production() {
    AppServices s;
    s.defaults = &DefaultsDomain::standard();
    s.scheduler = &engine::Scheduler::main();
    s.physicalMemory = [] { return physicalMemoryBytes(); };
    s.makeUpdater = [](engine::Scheduler&) { return std::make_unique<Updater>(); };
    s.historyFolder = applicationSupportFolder();
    auto engines =
        std::make_shared<engine::DefaultModelEngines>(engine::makeParakeetService(s.historyFolder.toStdString()));
    s.makeModelManager = [engines](const QString& id) { return std::make_unique<ManagerAdapter>(id, engines); };
    s.makeController = [engines](ModelManagerApi&, std::function<bool()> llmIsReady) {
        return std::make_unique<ControllerAdapter>(engines->stt(), engines->llm(), std::move(llmIsReady));
    };
    s.makeOnboarding = [] { return std::make_unique<NoOnboardingWindow>(); };
    s.makeHudPanel = HUDWindow::factory(*s.scheduler);
    s.makeStatusItem = [](AppModel& model) { return std::make_unique<StatusItemAdapter>(model); };
    return s;
}

}  // namespace velto::ui
