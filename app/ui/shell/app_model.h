// The composition root: builds and wires every long-lived service in a fixed
// order and publishes the session state, the status line and the level.
#pragma once

#include "velto/platform/audio/audio_engine.h"
#include "shell/app_seams.h"
#include "history_store.h"
#include "hud/hud_controller.h"
#include "hud/hud_model.h"
#include "settings_store.h"
#include "stats_store.h"
#include "tray/status_source.h"
#include "update/updater.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto::engine {
class HotSwapLlmEngine;
class ParakeetSttEngine;
}  // namespace velto::engine

namespace velto::ui {

class ModelsSource;

// The real dictation controller behind its seam, as production() builds it,
// over the engines and collaborators given.
std::unique_ptr<DictationControllerApi> makeDictationController(std::shared_ptr<engine::ParakeetSttEngine> stt,
                                                                std::shared_ptr<engine::HotSwapLlmEngine> llm,
                                                                std::function<bool()> llmIsReady,
                                                                engine::DictationCollaborators collaborators);

// Everything AppModel builds its services from; production() gives the real ones.
struct AppServices {
    DefaultsDomain* defaults = nullptr;
    engine::Scheduler* scheduler = nullptr;
    std::function<std::uint64_t()> physicalMemory;
    std::function<std::unique_ptr<Updater>(engine::Scheduler&)> makeUpdater;
    // Where the history file lives; empty keeps it in memory.
    QString historyFolder;
    std::function<std::unique_ptr<ModelManagerApi>(const QString& llmModelId)> makeModelManager;
    std::function<std::unique_ptr<DictationControllerApi>(ModelManagerApi& manager, std::function<bool()> llmIsReady)>
        makeController;
    std::function<std::unique_ptr<OnboardingPresenterApi>()> makeOnboarding;
    HUDController::PanelFactory makeHudPanel;
    std::function<std::unique_ptr<StatusItemApi>(AppModel&)> makeStatusItem;
    // What the settings window's Models pane shows of the models.
    std::function<std::unique_ptr<ModelsSource>(AppModel&)> makeModelsSource;
    // The microphone's state, asked while the status line says a press found
    // none; empty: the system's.
    std::function<platform::audio::MicrophoneStatus()> microphoneStatus;

    static AppServices production();
};

class AppModel final : public StatusSource {
    Q_OBJECT
public:
    AppModel();
    explicit AppModel(AppServices services, QObject* parent = nullptr);
    ~AppModel() override;

    const velto_core::TierRecommendation& recommendation() const { return *recommendation_; }
    const velto_core::SessionState& sessionState() const { return sessionState_; }
    QString status() const override { return status_; }
    // The last hotkey chosen in the settings could not be registered.
    bool hotkeyRefused() const { return hotkeyRefused_; }
    float level() const { return level_; }

    SettingsStore& settingsStore() const { return *settingsStore_; }
    StatsStore& statsStore() const { return *statsStore_; }
    TranscriptHistoryStore& historyStore() const { return *historyStore_; }
    ModelManagerApi& modelManager() const { return *modelManager_; }
    Updater& updater() const { return *updater_; }
    std::uint64_t physicalMemory() const { return physicalMemory_; }
    DictationControllerApi& controller() const { return *controller_; }
    OnboardingPresenterApi& onboarding() const { return *onboarding_; }
    HUDModel& hudModel() const { return *hudModel_; }
    HUDController& hud() const { return *hud_; }
    StatusItemApi* statusController() const { return statusController_.get(); }
    engine::Scheduler& scheduler() const { return *services_.scheduler; }

    // The idle status from the three progress values; nothing unless idle.
    void statusText(const engine::ModelProgress& stt, const engine::ModelProgress& llm,
                    const std::optional<engine::ModelProgress>& llmSwitch);
    void recordOutcome(const DictationOutcome& outcome);
    void onboardingFinished();
    void showCopyOnly(engine::PasteKey key);

    // Quitting: stops the downloads; the process then exits without joining.
    void prepareForQuit();

    // How long settings edits pause before the clean-up prompt is warmed with them.
    static constexpr engine::Duration warmCleanupPause = std::chrono::milliseconds(400);

signals:
    void recommendationChanged();
    void sessionStateChanged();
    void levelChanged();
    void hotkeyRefusedChanged();

private:
    void setStatus(const QString& text);
    void installProviders();
    void installHandlers();
    void subscribeToSettings();
    void followHotkeyInStatus();
    void refreshIdleStatus(engine::HotkeyKey key);
    // The line the models' progress gives, whatever the session does.
    void showIdleLine(engine::HotkeyKey key);
    void watchSaves();
    void reportUnreadableDocuments();

    AppServices services_;
    std::optional<velto_core::TierRecommendation> recommendation_;
    velto_core::SessionState sessionState_ = velto_core::SessionState::idle();
    QString status_;
    bool hotkeyRefused_ = false;
    float level_ = 0;

    std::unique_ptr<SettingsStore> settingsStore_;
    std::unique_ptr<StatsStore> statsStore_;
    std::unique_ptr<TranscriptHistoryStore> historyStore_;
    std::unique_ptr<ModelManagerApi> modelManager_;
    std::unique_ptr<Updater> updater_;
    std::uint64_t physicalMemory_ = 0;
    std::unique_ptr<DictationControllerApi> controller_;
    std::unique_ptr<OnboardingPresenterApi> onboarding_;
    std::unique_ptr<HUDModel> hudModel_;
    std::unique_ptr<HUDController> hud_;
    std::unique_ptr<StatusItemApi> statusController_;

    std::optional<HistoryRetention> lastRetention_;
    engine::Scheduler::TaskId warmTask_ = 0;
    // While the line says a press found no microphone: once a second, until
    // one is there (the sound server came back) or the line moved on.
    void watchMicrophone();
    engine::Scheduler::TaskId microphoneWatch_ = 0;
    std::optional<TierChoice> lastTier_;
    // Set by a copy-only notice, cleared by that dictation's outcome.
    bool copiedOnly_ = false;
};

}  // namespace velto::ui
