#include "shell/app_model.h"
#include "hud/hud_window.h"
#include "onboarding/onboarding_presenter.h"
#include "onboarding/onboarding_view.h"
#include "settings/models_source.h"
#include "tray/stats_panel_view.h"
#include "velto/models/model_manager.h"
#include "tray/status_item_controller.h"
#include "shell/velto_app.h"
#include "widgets/std_text.h"

namespace velto::ui {

namespace {

std::optional<std::string> utf8(const std::optional<QString>& s) {
    return s ? std::optional<std::string>(s->toStdString()) : std::nullopt;
}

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
    engine::ModelManager& engineManager() { return manager_; }

private:
    engine::ModelManager manager_;
};

// Forwards the real controller's calls to whatever AppModel installed, so the
// providers and handlers can be set in any order.
class ControllerAdapter final : public DictationControllerApi {
public:
    ControllerAdapter(std::shared_ptr<engine::ParakeetSttEngine> stt, std::shared_ptr<engine::HotSwapLlmEngine> llm,
                      std::function<bool()> llmIsReady, engine::DictationCollaborators collaborators)
        : c_(std::make_shared<engine::DictationController>(std::move(stt), llm, std::move(llmIsReady),
                                                           std::move(collaborators))),
          llm_(llm) {
        c_->settingsProvider = [this] { return settingsProvider(); };
        c_->dictionaryProvider = [this] { return dictionaryProvider(); };
        c_->snippetsProvider = [this] { return snippetsProvider(); };
        c_->appModeOverridesProvider = [this] { return appModeOverridesProvider(); };
        c_->customModesProvider = [this] { return customModesProvider(); };
        c_->quickModeIdProvider = [this] { return utf8(quickModeIdProvider()); };
        c_->toggleModeProvider = [this] { return toggleModeProvider(); };
        c_->soundCuesProvider = [this] { return soundCuesProvider(); };
        c_->autoPasteProvider = [this] { return autoPasteProvider(); };
        c_->sttFailureProvider = [this] { return utf8(sttFailureProvider()); };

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
        c_->copyOnlyHandler = [this](engine::PasteKey key) {
            if (copyOnlyHandler) copyOnlyHandler(key);
        };
        c_->alertHandler = [this](const std::string& text) {
            if (alertHandler) alertHandler(qs(text));
        };
        c_->completionHandler = [this](const DictationOutcome& outcome) {
            if (completionHandler) completionHandler(outcome);
        };
    }
    void start(engine::HotkeyKey key) override { c_->start(key); }

    // The real ones, with the capture logging audio that went missing.
    static engine::DictationCollaborators collaborators() {
        engine::DictationCollaborators c;
        c.audio =
            std::make_unique<engine::AudioCapture>(platform::audio::makeSystemAudioEngine, &engine::LogSink::system());
        return c;
    }
    bool updateHotkey(engine::HotkeyKey key) override { return c_->updateHotkey(key); }
    engine::HotkeyMonitor& hotkey() { return *c_->hotkey; }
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
            auto* view = new StatsPanelView(model.statsStore(), model.settingsStore(), model);
            view->setShowCount(int(context.showCount));
            view->setShadowVisible(context.translucent);
            view->showHotkeyRefused(model.hotkeyRefused());
            QObject::connect(&model, &AppModel::hotkeyRefusedChanged, view,
                             [view, &model] { view->showHotkeyRefused(model.hotkeyRefused()); });
            const auto openWindow = [dismiss = context.dismiss](Window window) {
                return [dismiss, window] {
                    dismiss();
                    if (auto* app = VeltoApp::instance()) app->router().open(window);
                };
            };
            QObject::connect(view, &StatsPanelView::settingsRequested, view, openWindow(Window::settings));
            QObject::connect(view, &StatsPanelView::historyRequested, view, openWindow(Window::history));
            QObject::connect(view, &StatsPanelView::quitConfirmed, view, [&model] { VeltoApp::quit(model); });
            return view;
        };
        controller_ =
            std::make_unique<StatusItemController>(std::move(m), std::make_unique<SystemTrayIcon>(), model.scheduler());
    }
    void flashInserted() override { controller_->flashInserted(); }

private:
    std::unique_ptr<StatusItemController> controller_;
};

// The engine objects behind the seams, which the onboarding window reaches
// directly; set as AppModel builds them, before the window opens.
struct EngineParts {
    ManagerAdapter* manager = nullptr;
    ControllerAdapter* controller = nullptr;
};

class OnboardingEntry final : public OnboardingPresenterApi {
public:
    explicit OnboardingEntry(std::shared_ptr<EngineParts> parts) : parts_(std::move(parts)) {}
    void show(AppModel& model, std::function<void()> finish) override {
        if (!models_) {
            models_ = std::make_unique<ManagerModels>(parts_->manager->engineManager());
            system_ = OnboardingSystem::production([parts = parts_] { parts->controller->hotkey().start(); });
        }
        presenter_.show(
            [this, &model] {
                auto* view = new OnboardingView(model.settingsStore(), *models_, system_, model.scheduler(),
                                                model.physicalMemory());
                QObject::connect(view, &OnboardingView::finished, &presenter_, &OnboardingPresenter::finish);
                QObject::connect(view, &OnboardingView::quitRequested, view, [&model] { VeltoApp::quit(model); });
                return view;
            },
            std::move(finish));
    }

private:
    std::shared_ptr<EngineParts> parts_;
    std::unique_ptr<ManagerModels> models_;
    OnboardingSystem system_;
    OnboardingPresenter presenter_;
};

}  // namespace

std::unique_ptr<DictationControllerApi> makeDictationController(std::shared_ptr<engine::ParakeetSttEngine> stt,
                                                                std::shared_ptr<engine::HotSwapLlmEngine> llm,
                                                                std::function<bool()> llmIsReady,
                                                                engine::DictationCollaborators collaborators) {
    return std::make_unique<ControllerAdapter>(std::move(stt), std::move(llm), std::move(llmIsReady),
                                               std::move(collaborators));
}

AppServices AppServices::production() {
    AppServices s;
    s.defaults = &DefaultsDomain::standard();
    s.scheduler = &engine::Scheduler::main();
    s.physicalMemory = [] { return physicalMemoryBytes(); };
    s.makeUpdater = [](engine::Scheduler&) { return std::make_unique<Updater>(); };
    s.historyFolder = applicationSupportFolder();
    auto engines =
        std::make_shared<engine::DefaultModelEngines>(engine::makeParakeetService(s.historyFolder.toStdString()));
    auto parts = std::make_shared<EngineParts>();
    s.makeModelManager = [engines, parts](const QString& id) {
        auto manager = std::make_unique<ManagerAdapter>(id, engines);
        parts->manager = manager.get();
        return manager;
    };
    s.makeController = [engines, parts](ModelManagerApi&, std::function<bool()> llmIsReady) {
        auto controller = std::make_unique<ControllerAdapter>(engines->stt(), engines->llm(), std::move(llmIsReady),
                                                              ControllerAdapter::collaborators());
        parts->controller = controller.get();
        return controller;
    };
    s.makeOnboarding = [parts] { return std::make_unique<OnboardingEntry>(parts); };
    // The onboarding's status line follows its test dictation: the card
    // leaves it readable.
    s.makeHudPanel = HUDWindow::factory(*s.scheduler, &openOnboardingFooter);
    s.makeStatusItem = [](AppModel& model) { return std::make_unique<StatusItemAdapter>(model); };
    s.makeModelsSource = [engines, parts](AppModel& model) {
        return std::make_unique<ManagerModelsSource>(
            parts->manager->engineManager(), engines->speechFolder(),
            SettingsStore::tierFor(velto_core::tierForMemory(model.physicalMemory())));
    };
    return s;
}

}  // namespace velto::ui
