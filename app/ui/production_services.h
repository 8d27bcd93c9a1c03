// Stand-ins used until the model manager, the dictation controller and the
// onboarding window are wired: they load nothing and show nothing.
#pragma once

#include "app_seams.h"

namespace velto::ui {

class IdleModelManager final : public ModelManagerApi {
public:
    engine::ModelProgress sttProgress() const override { return {}; }
    engine::ModelProgress llmProgress() const override { return {}; }
    std::optional<engine::ModelProgress> llmSwitch() const override { return std::nullopt; }
    bool allModelsReady() const override { return false; }
    void loadStt() override {}
    void loadLlm() override {}
    void switchLlm(const QString&) override {}
    void cancelAll() override {}
};

class IdleDictationController final : public DictationControllerApi {
public:
    void start(engine::HotkeyKey) override {}
    void updateHotkey(engine::HotkeyKey) override {}
};

class NoOnboardingWindow final : public OnboardingPresenterApi {
public:
    void show(AppModel&, std::function<void()>) override {}
};

}  // namespace velto::ui
