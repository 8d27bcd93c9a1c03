// What the composition root needs from the model manager, the dictation
// controller, the onboarding presenter and the status item. Production plugs
// the real services in behind these; tests plug in fakes.
#pragma once

#include "velto/core_binding.h"
#include "velto/dictation/dictation_controller.h"
#include "velto/engine/hotkeys.h"
#include "velto/engine/model_progress.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velto::ui {

class AppModel;

using DictationOutcome = engine::DictationOutcome;

class ModelManagerApi {
public:
    virtual ~ModelManagerApi() = default;
    virtual engine::ModelProgress sttProgress() const = 0;
    virtual engine::ModelProgress llmProgress() const = 0;
    // The background switch's progress; none when no switch is under way.
    virtual std::optional<engine::ModelProgress> llmSwitch() const = 0;
    virtual bool allModelsReady() const = 0;
    virtual void loadStt() = 0;
    virtual void loadLlm() = 0;
    virtual void switchLlm(const QString& id) = 0;
    // Quitting: stops every transfer without waiting for it.
    virtual void cancelAll() = 0;

    // The download sizes the first progress of each model estimates with.
    virtual void setExpectedBytes(std::int64_t stt, std::int64_t llm) = 0;

    // Main thread: the active clean-up model became this id.
    std::function<void(const QString&)> onLlmActiveChanged;
    // Main thread: any of the three progress values changed.
    std::function<void()> onProgressChanged;
};

class DictationControllerApi {
public:
    virtual ~DictationControllerApi() = default;
    virtual void start(engine::HotkeyKey key) = 0;
    // False when the new key could not be registered (another client holds it).
    virtual bool updateHotkey(engine::HotkeyKey key) = 0;
    // Caches the clean-up instructions the current settings give, ahead of the next dictation.
    virtual void warmCleanup() {}

    std::function<velto_core::Settings()> settingsProvider;
    std::function<std::vector<velto_core::DictionaryEntry>()> dictionaryProvider;
    std::function<std::vector<velto_core::SnippetEntry>()> snippetsProvider;
    std::function<std::vector<velto_core::AppModeOverride>()> appModeOverridesProvider;
    std::function<std::vector<velto_core::CustomMode>()> customModesProvider;
    std::function<std::optional<QString>()> quickModeIdProvider;
    std::function<bool()> toggleModeProvider;
    std::function<bool()> soundCuesProvider;
    std::function<bool()> autoPasteProvider;
    std::function<std::optional<QString>()> sttFailureProvider;

    std::function<void(const velto_core::SessionState&)> stateHandler;
    std::function<void(const std::optional<QString>&)> activeModeHandler;
    std::function<void(const QString&)> statusHandler;
    std::function<void(float)> levelHandler;
    std::function<void(const QString&)> partialHandler;
    std::function<void(engine::PasteKey key)> copyOnlyHandler;
    std::function<void(const QString&)> alertHandler;
    std::function<void(const DictationOutcome&)> completionHandler;
};

class OnboardingPresenterApi {
public:
    virtual ~OnboardingPresenterApi() = default;
    virtual void show(AppModel& model, std::function<void()> finish) = 0;
};

class StatusItemApi {
public:
    virtual ~StatusItemApi() = default;
    virtual void flashInserted() = 0;
};

}  // namespace velto::ui
