// What the onboarding window asks of the model manager and of the machine.
// Production puts the engine's model manager, the permission checks, the
// desktop's settings pages, the hotkey monitor and the relaunch behind these;
// tests put fakes. Main thread only.
#pragma once

#include "velto/engine/model_progress.h"
#include "velto/platform/audio/audio_engine.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velto::engine {
class ModelManager;
}

namespace velto::ui {

class OnboardingModels : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual engine::ModelProgress sttProgress() const = 0;
    virtual engine::ModelProgress llmProgress() const = 0;
    // Bytes the last disk check found missing; none when there was room.
    virtual std::optional<std::int64_t> diskShortfall() const = 0;
    virtual bool allModelsReady() const = 0;
    // What each model still has to bring onto the disk: 0 once ready.
    virtual std::int64_t missingSttBytes() const = 0;
    virtual std::int64_t missingLlmBytes() const = 0;
    virtual bool checkDiskSpace(std::int64_t requiredBytes) = 0;
    // Leave a model alone while it is in flight or ready.
    virtual void loadStt() = 0;
    virtual void loadLlm() = 0;
    // Act only on a failed model.
    virtual void retryStt() = 0;
    virtual void retryLlm() = 0;

signals:
    // Any progress or the shortfall changed.
    void changed();
};

// The engine's model manager behind OnboardingModels.
class ManagerModels final : public OnboardingModels {
    Q_OBJECT
public:
    explicit ManagerModels(engine::ModelManager& manager, QObject* parent = nullptr);
    engine::ModelProgress sttProgress() const override;
    engine::ModelProgress llmProgress() const override;
    std::optional<std::int64_t> diskShortfall() const override;
    bool allModelsReady() const override;
    std::int64_t missingSttBytes() const override;
    std::int64_t missingLlmBytes() const override;
    bool checkDiskSpace(std::int64_t requiredBytes) override;
    void loadStt() override;
    void loadLlm() override;
    void retryStt() override;
    void retryLlm() override;

private:
    engine::ModelManager& manager_;
};

struct OnboardingSystem {
    // Looks for the default input device; never opens it.
    std::function<platform::audio::MicrophoneStatus()> microphoneStatus;
    // Listen (hotkey) and post (paste) access; fixed for an X session.
    std::function<bool()> listenAccess;
    std::function<bool()> postAccess;
    // Asks for the microphone; `answered` runs on the main thread afterwards.
    std::function<void(std::function<void()> answered)> requestMicrophone;
    // One of the fixed settings links.
    std::function<void(const std::string& link)> openLink;
    // Starts the dictation controller's hotkey monitor (after a late grant).
    std::function<void()> startHotkey;
    // Starts a new instance of this executable; false when it could not start.
    std::function<bool()> relaunch;

    // This session's answers; the hotkey start is the caller's.
    static OnboardingSystem production(std::function<void()> startHotkey);
};

// The settings links the onboarding opens.
namespace SettingsLink {
inline constexpr const char* microphone = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr const char* storage = "x-apple.systempreferences:com.apple.settings.Storage";
}  // namespace SettingsLink

}  // namespace velto::ui
