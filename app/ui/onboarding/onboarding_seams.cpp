#include "onboarding/onboarding_seams.h"

#include "velto/models/model_manager.h"
#include "velto/engine/permissions.h"
#include "velto/platform/x11/keys.h"
#include "velto/platform/x11/paste.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

namespace velto::ui {

ManagerModels::ManagerModels(engine::ModelManager& manager, QObject* parent)
    : OnboardingModels(parent), manager_(manager) {
    for (auto signal : {&engine::ModelManager::sttProgressChanged, &engine::ModelManager::llmProgressChanged,
                        &engine::ModelManager::diskShortfallChanged})
        connect(&manager_, signal, this, &OnboardingModels::changed);
}

engine::ModelProgress ManagerModels::sttProgress() const { return manager_.sttProgress(); }
engine::ModelProgress ManagerModels::llmProgress() const { return manager_.llmProgress(); }
std::optional<std::int64_t> ManagerModels::diskShortfall() const { return manager_.diskShortfall(); }
bool ManagerModels::allModelsReady() const { return manager_.allModelsReady(); }
std::int64_t ManagerModels::missingSttBytes() const { return manager_.missingSttBytes(); }
std::int64_t ManagerModels::missingLlmBytes() const { return manager_.missingLlmBytes(); }
bool ManagerModels::checkDiskSpace(std::int64_t requiredBytes) { return manager_.checkDiskSpace(requiredBytes); }
void ManagerModels::loadStt() { manager_.loadStt(); }
void ManagerModels::loadLlm() { manager_.loadLlm(); }
void ManagerModels::retryStt() { manager_.retryStt(); }
void ManagerModels::retryLlm() { manager_.retryLlm(); }

OnboardingSystem OnboardingSystem::production(std::function<void()> startHotkey) {
    OnboardingSystem s;
    s.microphoneStatus = [] { return platform::audio::microphoneStatus(); };
    // Both are fixed for the X session: ask the server once.
    s.listenAccess = [] {
        static const bool granted = platform::x11::RawKeyWatcher::listenAccess();
        return granted;
    };
    s.postAccess = [] {
        static const bool granted = platform::x11::postAccess();
        return granted;
    };
    s.requestMicrophone = [](std::function<void()> answered) {
        engine::requestMicrophoneAccess([answered = std::move(answered)](bool) { answered(); });
    };
    s.openLink = [](const std::string& link) { engine::openURLString(link); };
    s.startHotkey = std::move(startHotkey);
    s.relaunch = [] {
        // The kernel's link to our executable, never argv[0] or a PATH search;
        // the new instance waits for our one-instance lock.
        QStringList arguments = QCoreApplication::arguments().mid(1);
        if (!arguments.contains(QStringLiteral("--relaunched"))) arguments << QStringLiteral("--relaunched");
        return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
    };
    return s;
}

}  // namespace velto::ui
