// The onboarding's six steps as a model apart from the widgets: the current
// step, the four permission flags and their one-second refresh, the footer's
// status line, and the primary button's title, enabling rule and action.
// Main thread only; the refresh runs on the injected scheduler for as long
// as the flow exists, whatever step is shown.
#pragma once

#include "onboarding/onboarding_seams.h"
#include "velto/engine/clock.h"

#include <QObject>
#include <QString>

namespace velto::ui {

struct PermissionFlags {
    bool micAuthorized = false;
    bool micDenied = false;
    bool inputMonitoringGranted = false;
    bool postEventGranted = false;
    bool operator==(const PermissionFlags&) const = default;
};

class OnboardingFlow final : public QObject {
    Q_OBJECT
public:
    enum class Step { welcome, permissions, hardware, download, test, done };
    static constexpr engine::Duration pollInterval = std::chrono::seconds(1);

    // Reads the permissions once, so the first frame is right, and starts the poll.
    OnboardingFlow(OnboardingModels& models, OnboardingSystem& system, engine::Scheduler& scheduler,
                   QObject* parent = nullptr);
    ~OnboardingFlow() override;

    Step step() const { return step_; }
    const PermissionFlags& permissions() const { return flags_; }

    bool canContinue() const { return canContinue(step_, flags_, models_.sttProgress(), models_.llmProgress()); }
    QString primaryTitle() const { return primaryTitle(step_, models_.llmProgress()); }
    bool showsBack() const { return showsBack(step_); }
    QString statusLine() const {
        return statusLine(models_.sttProgress(), models_.llmProgress(), models_.allModelsReady());
    }

    // Welcome: always. Permissions: microphone and listen access (the paste
    // permission is optional). Download: speech ready, and clean-up ready or
    // failed for any reason (cancelled included).
    static bool canContinue(Step step, const PermissionFlags& flags, const engine::ModelProgress& stt,
                            const engine::ModelProgress& llm);
    // "Continue Without Cleanup" on the download step while clean-up failed.
    static QString primaryTitle(Step step, const engine::ModelProgress& llm);
    static bool showsBack(Step step) { return step != Step::welcome; }
    // The clean-up model first ("Downloading model · 42%": 0 while resolving
    // or without a total, at most 99 while downloading, 100 while preparing),
    // then the speech model, then "Models ready · offline"; else "".
    static QString statusLine(const engine::ModelProgress& stt, const engine::ModelProgress& llm, bool allReady);
    // "%.0f GB" of bytes / 2^30 rounded half away from zero, C locale.
    static QString memoryText(std::uint64_t bytes);

    // The primary button: nothing while it is disabled. Leaving hardware
    // checks the space both models still need and starts the clean-up load; on
    // done it asks to finish and stays.
    void advance();
    // The previous step; cancels nothing.
    void goBack();

    void refreshPermissions();
    void requestMicrophone();

signals:
    void stepChanged(velto::ui::OnboardingFlow::Step step);
    void permissionsChanged();
    void finishRequested();

private:
    void setStep(Step step);
    void setFlags(const PermissionFlags& flags);
    void readMicrophone(PermissionFlags& flags) const;
    void armPoll();

    OnboardingModels& models_;
    OnboardingSystem& system_;
    engine::Scheduler& scheduler_;
    Step step_ = Step::welcome;
    PermissionFlags flags_;
    engine::Scheduler::TaskId poll_ = 0;
};

}  // namespace velto::ui
