#include "shell/app_model.h"

#include "shell/status_line.h"
#include "velto/dictation/dictation_controller.h"
#include "widgets/std_text.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velto::ui {

namespace {
velto_core::TierRecommendation recommendationFor(TierChoice tier) {
    return velto_core::recommendModels(SettingsStore::hardwareTier(tier));
}
}  // namespace

AppModel::AppModel() : AppModel(AppServices::production()) {}

AppModel::AppModel(AppServices services, QObject* parent) : StatusSource(parent), services_(std::move(services)) {
    engine::Scheduler& scheduler = *services_.scheduler;
    status_ = QStringLiteral("Starting…");

    settingsStore_ = std::make_unique<SettingsStore>(*services_.defaults, services_.physicalMemory());
    statsStore_ = std::make_unique<StatsStore>(scheduler, *services_.defaults);
    updater_ = services_.makeUpdater(scheduler);
    onboarding_ = services_.makeOnboarding();
    hudModel_ = std::make_unique<HUDModel>();
    physicalMemory_ = services_.physicalMemory();
    recommendation_ = recommendationFor(settingsStore_->selectedTier());
    historyStore_ = std::make_unique<TranscriptHistoryStore>(settingsStore_->historyRetention(), scheduler.clock(),
                                                             services_.historyFolder);
    modelManager_ = services_.makeModelManager(settingsStore_->llmModelId());
    hud_ = std::make_unique<HUDController>(*hudModel_, scheduler, services_.makeHudPanel);
    watchSaves();
    reportUnreadableDocuments();

    ModelManagerApi* manager = modelManager_.get();
    controller_ = services_.makeController(
        *manager, [manager] { return manager->llmProgress().phase.kind == engine::ModelPhase::Kind::ready; });
    installProviders();
    installHandlers();
    controller_->start(settingsStore_->hotkeyKey());
    followHotkeyInStatus();
    subscribeToSettings();
    controller_->warmCleanup();  // the engine waits for the model's load

    QPointer<SettingsStore> settings = settingsStore_.get();
    modelManager_->onLlmActiveChanged = [settings](const QString& id) {
        if (settings) settings->setLlmModelId(id);
    };
    modelManager_->setExpectedBytes(std::int64_t(recommendation_->stt.approxSizeMb) * 1'000'000,
                                    std::int64_t(recommendation_->llm.approxSizeMb) * 1'000'000);

    QPointer<AppModel> self = this;
    modelManager_->onProgressChanged = [self] {
        if (!self) return;
        const ModelManagerApi& m = *self->modelManager_;
        self->statusText(m.sttProgress(), m.llmProgress(), m.llmSwitch());
    };
    modelManager_->onProgressChanged();

    modelManager_->loadStt();
    // Settings that exist but cannot be read are no first run: no onboarding over them.
    if (settingsStore_->onboardingComplete() || !settingsStore_->unreadableFile().isEmpty()) {
        modelManager_->loadLlm();
        const QString recommended = qs(recommendation_->llm.id);
        if (recommended != settingsStore_->llmModelId()) modelManager_->switchLlm(recommended);
    } else {
        QTimer::singleShot(0, this, [this] {
            QPointer<AppModel> weak = this;
            onboarding_->show(*this, [weak] {
                if (weak) weak->onboardingFinished();
            });
        });
    }
    controller_->completionHandler = [self](const DictationOutcome& outcome) {
        if (self) self->recordOutcome(outcome);
    };
    if (services_.makeStatusItem) statusController_ = services_.makeStatusItem(*this);
}

AppModel::~AppModel() {
    services_.scheduler->cancel(warmTask_);
    services_.scheduler->cancel(microphoneWatch_);
}

void AppModel::installProviders() {
    SettingsStore* s = settingsStore_.get();
    DictationControllerApi& c = *controller_;
    c.settingsProvider = [s] { return s->coreSettings(); };
    c.dictionaryProvider = [s] { return s->dictionaryEntries(); };
    c.snippetsProvider = [s] { return s->snippetEntries(); };
    c.appModeOverridesProvider = [s] { return s->appModeOverrides(); };
    c.customModesProvider = [s] { return s->coreCustomModes(); };
    c.quickModeIdProvider = [s] { return s->quickModeId(); };
    c.toggleModeProvider = [s] { return s->hotkeyToggle(); };
    c.soundCuesProvider = [s] { return s->soundCues(); };
    // Asked on the pipeline thread: the store keeps this one atomic.
    c.autoPasteProvider = [s] { return s->autoPaste(); };
    ModelManagerApi* m = modelManager_.get();
    c.sttFailureProvider = [m] { return sttFailureText(m->sttProgress()); };
}

void AppModel::installHandlers() {
    QPointer<AppModel> self = this;
    DictationControllerApi& c = *controller_;
    c.stateHandler = [self](const velto_core::SessionState& state) {
        if (!self) return;
        self->sessionState_ = state;
        if (state.kind() == velto_core::SessionState::Case::recording) {
            self->copiedOnly_ = false;
            // A refused press before this one (no microphone, ...) is no longer the news.
            self->showIdleLine(self->settingsStore_->hotkeyKey());
        }
        emit self->sessionStateChanged();
        self->hud_->update(state);
    };
    c.activeModeHandler = [self](const std::optional<QString>& name) {
        if (self) self->hudModel_->setModeName(name);
    };
    c.statusHandler = [self](const QString& text) {
        if (!self) return;
        self->setStatus(text);
        if (text == QString::fromUtf8(engine::DictationController::microphoneMessage) ||
            text.startsWith(QString::fromUtf8(engine::DictationController::audioFailedPrefix)))
            self->watchMicrophone();
        // A hotkey refused at start is reported as the status.
        if (text == QString::fromUtf8(engine::DictationController::inputMonitoringMessage) && !self->hotkeyRefused_) {
            self->hotkeyRefused_ = true;
            emit self->hotkeyRefusedChanged();
        }
    };
    c.levelHandler = [self](float level) {
        if (!self) return;
        self->level_ = level;
        emit self->levelChanged();
        self->hudModel_->setLevel(std::isfinite(level) ? std::clamp(double(level), 0.0, 1.0) : 0.0);
    };
    c.partialHandler = [self](const QString& text) {
        if (!self) return;
        self->hudModel_->setPartialTranscript(text);
        if (self->hud_->panel() && self->hudModel_->display().kind() != HUDDisplay::Kind::hidden)
            self->hud_->layoutPanel();
    };
    c.copyOnlyHandler = [self](engine::PasteKey key) {
        if (self) self->showCopyOnly(key);
    };
    c.alertHandler = [self](const QString& text) {
        if (self) self->hud_->showMessage(text);
    };
}

void AppModel::subscribeToSettings() {
    // The store announces only assignments, so loading it at launch triggers nothing.
    QPointer<AppModel> self = this;
    connect(settingsStore_.get(), &SettingsStore::hotkeyKeyWillChange, this, [self](engine::HotkeyKey key) {
        if (!self || !self->controller_) return;
        // The choice stays stored; the refusal is shown, not hidden.
        const bool refused = !self->controller_->updateHotkey(key);
        if (refused) self->setStatus(QString::fromUtf8(engine::DictationController::inputMonitoringMessage));
        if (self->hotkeyRefused_ == refused) return;
        self->hotkeyRefused_ = refused;
        emit self->hotkeyRefusedChanged();
    });
    // Edits come a keystroke at a time, and the prompt is built from every
    // term and snippet: it is warmed once they pause.
    connect(settingsStore_.get(), &SettingsStore::changed, this, [this] {
        engine::Scheduler& scheduler = *services_.scheduler;
        scheduler.cancel(warmTask_);
        warmTask_ = scheduler.after(warmCleanupPause, [this] {
            warmTask_ = 0;
            controller_->warmCleanup();
        });
    });
    connect(settingsStore_.get(), &SettingsStore::historyRetentionWillChange, this, [this](HistoryRetention retention) {
        if (lastRetention_ == retention) return;
        lastRetention_ = retention;
        historyStore_->applyRetention(retention);
    });
    connect(settingsStore_.get(), &SettingsStore::selectedTierWillChange, this, [this](TierChoice tier) {
        // A repeat is dropped only while it would change nothing: a switch
        // towards it runs, or its model is the one in use. After a Cancel the
        // same tier starts its switch again.
        const bool inUse = qs(recommendationFor(tier).llm.id) == settingsStore_->llmModelId();
        if (lastTier_ == tier && (modelManager_->llmSwitch() || inUse)) return;
        lastTier_ = tier;
        recommendation_ = recommendationFor(tier);
        emit recommendationChanged();
        modelManager_->switchLlm(qs(recommendation_->llm.id));
    });
}

void AppModel::followHotkeyInStatus() {
    // The idle line names the hotkey. Connected before the controller re-registers
    // it, so a refusal that follows stays on the line.
    connect(settingsStore_.get(), &SettingsStore::hotkeyKeyWillChange, this,
            [this](engine::HotkeyKey key) { refreshIdleStatus(key); });
    connect(settingsStore_.get(), &SettingsStore::hotkeyToggleWillChange, this,
            [this] { refreshIdleStatus(settingsStore_->hotkeyKey()); });
}

void AppModel::reportUnreadableDocuments() {
    // Said once at launch: a reset (and the onboarding it brings back) needs its reason.
    QStringList texts;
    if (!settingsStore_->unreadableFile().isEmpty())
        texts << QStringLiteral("Velto's settings could not be read (%1). The file was left as it is.")
                     .arg(settingsStore_->unreadableFile());
    if (settingsStore_->unreadableAtLaunch())
        texts << QStringLiteral(
            "Velto's settings could not be read and were reset; the old ones are kept beside them.");
    if (historyStore_->unreadableAtLaunch())
        texts << QStringLiteral(
            "The transcript history could not be read; it was kept aside as history.v1.json.corrupt.");
    if (texts.isEmpty()) return;
    hud_->showMessage(texts.first());
    if (texts.size() < 2) return;
    // The second once the first has had its time, unless the display shows something else by then.
    QPointer<AppModel> self = this;
    services_.scheduler->after(HUDController::messageDuration, [self, first = texts.first(), second = texts.last()] {
        if (!self || self->sessionState_.kind() != velto_core::SessionState::Case::idle) return;
        const HUDDisplay shown = self->hudModel_->display();
        if (shown == HUDDisplay::hidden() || shown == HUDDisplay::message(first)) self->hud_->showMessage(second);
    });
}

void AppModel::watchSaves() {
    // A save that did not reach the disk (the file keeps what was saved before) is shown when it happens.
    connect(historyStore_.get(), &TranscriptHistoryStore::saveErrorChanged, this, [this] {
        if (!historyStore_->saveError().isEmpty()) hud_->showMessage(historyStore_->saveError());
    });
    DefaultsDomain* defaults = services_.defaults;
    connect(defaults, &DefaultsDomain::writeErrorChanged, this, [this, defaults] {
        if (!defaults->writeError().isEmpty()) hud_->showMessage(defaults->writeError());
    });
}

void AppModel::watchMicrophone() {
    engine::Scheduler& scheduler = *services_.scheduler;
    scheduler.cancel(microphoneWatch_);
    const QString refused = status_;
    microphoneWatch_ = scheduler.after(std::chrono::seconds(1), [this, refused] {
        microphoneWatch_ = 0;
        if (status_ != refused) return;
        const auto status =
            services_.microphoneStatus ? services_.microphoneStatus() : platform::audio::microphoneStatus();
        if (status != platform::audio::MicrophoneStatus::authorized) return watchMicrophone();
        if (sessionState_.kind() == velto_core::SessionState::Case::idle) showIdleLine(settingsStore_->hotkeyKey());
    });
}

void AppModel::setStatus(const QString& text) {
    if (status_ == text) return;
    status_ = text;
    emit statusChanged();
}

void AppModel::refreshIdleStatus(engine::HotkeyKey key) {
    if (sessionState_.kind() == velto_core::SessionState::Case::idle) showIdleLine(key);
}

void AppModel::showIdleLine(engine::HotkeyKey key) {
    const ModelManagerApi& m = *modelManager_;
    setStatus(idleStatusText(m.sttProgress(), m.llmProgress(), m.llmSwitch(), key));
}

void AppModel::statusText(const engine::ModelProgress& stt, const engine::ModelProgress& llm,
                          const std::optional<engine::ModelProgress>& llmSwitch) {
    if (sessionState_.kind() != velto_core::SessionState::Case::idle) return;
    setStatus(idleStatusText(stt, llm, llmSwitch, settingsStore_->hotkeyKey()));
}

void AppModel::showCopyOnly(engine::PasteKey key) {
    // A paste of the last dictation that went unfetched says so late; the
    // next recording has the display by then.
    if (sessionState_.kind() == velto_core::SessionState::Case::recording) return;
    // The outcome that follows must not claim the text was pasted.
    copiedOnly_ = true;
    hud_->showMessage(copyOnlyMessage(key));
}

void AppModel::recordOutcome(const DictationOutcome& outcome) {
    const bool copiedOnly = std::exchange(copiedOnly_, false);
    if (outcome.inserted) {
        statsStore_->record(qs(outcome.raw), qs(outcome.cleaned), outcome.audioSeconds);
        // Ctrl+Z in a terminal stops its program instead of undoing.
        if (!copiedOnly) hud_->showInserted(countWords(qs(outcome.cleaned)), !outcome.terminalPaste);
        if (statusController_) statusController_->flashInserted();
        // A dictation that worked outdates the texts of the presses before it.
        refreshIdleStatus(settingsStore_->hotkeyKey());
    }
    if (settingsStore_->historyEnabled()) {
        TranscriptEntry entry;
        entry.id = QUuid::createUuid();
        entry.date = referenceSeconds(
            QDateTime::fromMSecsSinceEpoch(engine::toMSecsSinceEpoch(services_.scheduler->clock().wallNow())));
        entry.raw = qs(outcome.raw);
        entry.cleaned = qs(outcome.cleaned);
        entry.appBundleId = qs(outcome.appBundleId);
        entry.appName = qs(outcome.appName);
        entry.audioSeconds = outcome.audioSeconds;
        entry.inserted = outcome.inserted;
        historyStore_->append(std::move(entry), settingsStore_->historyRetention());
    }
}

void AppModel::onboardingFinished() {
    settingsStore_->setOnboardingComplete(true);
    if (!modelManager_->allModelsReady()) {
        modelManager_->loadStt();
        modelManager_->loadLlm();
    }
}

void AppModel::prepareForQuit() { modelManager_->cancelAll(); }

}  // namespace velto::ui
