// The onboarding's "Fetching the models." body: one progress row per model,
// "Try Again" under a row that failed for any reason but a cancel, the disk
// space card while the last check found too little room, and a note while a
// model is being prepared. It keeps no state: everything follows the models'
// change notice and the store's selected tier (the model names).
//
// startDownloads() is the flow's to call when it enters the step, never a
// window show: a restored window must not re-run it. Main thread only.
#pragma once

#include "onboarding/onboarding_seams.h"
#include "settings_store.h"
#include "velto/engine/clock.h"

#include <QWidget>

#include <functional>
#include <string>

class QPushButton;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class TickingModelProgressRow;

class ModelDownloadStepView final : public QWidget {
    Q_OBJECT
public:
    ModelDownloadStepView(OnboardingModels& models, const SettingsStore& settings, OnboardingSystem& system,
                          engine::Scheduler& scheduler, QWidget* parent = nullptr);

    // Check for what the speech model still needs, request it, check for
    // what both still need, request the clean-up model: the second check's
    // shortfall is the one that stays. A ready model needs nothing.
    void startDownloads();
    // Either model is being prepared.
    bool isCompiling() const;

    static constexpr int maximumWidth = 480;
    static constexpr int spacing = 14;

private:
    void refresh();

    OnboardingModels& models_;
    const SettingsStore& settings_;
    OnboardingSystem& system_;
    QWidget* diskCard_;
    design::StyledLabel* diskText_;
    TickingModelProgressRow* sttRow_;
    TickingModelProgressRow* llmRow_;
    QPushButton* sttRetry_;
    QPushButton* llmRetry_;
    design::StyledLabel* preparingNote_;
};

}  // namespace velto::ui
