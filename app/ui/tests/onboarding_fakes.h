// Fakes behind the onboarding's seams: a model manager and a machine that
// record every call into one log.
#pragma once

#include "fakes.h"
#include "onboarding/onboarding_seams.h"

#include <QLayout>
#include <QWidget>

#include <string>
#include <vector>

namespace velto::ui::testing {

using OnboardingLog = std::vector<std::string>;

class FakeModels final : public OnboardingModels {
public:
    explicit FakeModels(OnboardingLog& log) : log_(log) {}
    engine::ModelProgress stt, llm;
    std::optional<std::int64_t> shortfall;
    bool allReady = false;
    std::int64_t missingStt = 2'510'000'000, missingLlm = 1'000'000'000;

    engine::ModelProgress sttProgress() const override { return stt; }
    engine::ModelProgress llmProgress() const override { return llm; }
    std::optional<std::int64_t> diskShortfall() const override { return shortfall; }
    bool allModelsReady() const override { return allReady; }
    std::int64_t missingSttBytes() const override { return missingStt; }
    std::int64_t missingLlmBytes() const override { return missingLlm; }
    bool checkDiskSpace(std::int64_t bytes) override {
        log_.push_back("checkDiskSpace " + std::to_string(bytes));
        return !shortfall;
    }
    void loadStt() override { log_.push_back("loadStt"); }
    void loadLlm() override { log_.push_back("loadLlm"); }
    void retryStt() override { log_.push_back("retryStt"); }
    void retryLlm() override { log_.push_back("retryLlm"); }

    void publish() { emit changed(); }

private:
    OnboardingLog& log_;
};

struct FakeMachine {
    explicit FakeMachine(OnboardingLog& log) : log(log) {}
    OnboardingLog& log;
    platform::audio::MicrophoneStatus microphone = platform::audio::MicrophoneStatus::notDetermined;
    // What the microphone reads once the request is answered.
    std::optional<platform::audio::MicrophoneStatus> answer;
    bool listen = false;
    bool post = false;
    bool relaunchStarts = true;

    OnboardingSystem system() {
        OnboardingSystem s;
        s.microphoneStatus = [this] { return microphone; };
        s.listenAccess = [this] { return listen; };
        s.postAccess = [this] { return post; };
        s.requestMicrophone = [this](std::function<void()> answered) {
            log.push_back("requestMicrophone");
            if (answer) microphone = *answer;
            answered();
        };
        s.openLink = [this](const std::string& link) { log.push_back("open " + link); };
        s.startHotkey = [this] { log.push_back("startHotkey"); };
        s.relaunch = [this] {
            log.push_back("relaunch");
            return relaunchStarts;
        };
        return s;
    }
};

// Wrapping texts: the kit would size a widget by its unwrapped width.
inline void fixWidth(QWidget& widget, int width) {
    if (widget.layout()) widget.layout()->activate();
    widget.setFixedSize(width, widget.heightForWidth(width));
}

inline engine::ModelProgress progress(engine::ModelPhase phase, std::int64_t completed = 0, std::int64_t total = 0) {
    engine::ModelProgress p;
    p.phase = std::move(phase);
    p.completedBytes = completed;
    p.totalBytes = total;
    return p;
}

// What every onboarding test starts from: the store on a 16 GiB machine,
// the fake models and machine, and one log of their calls.
struct OnboardingTest : UiTest {
    OnboardingLog log;
    MemoryDefaults defaults;
    SettingsStore store{defaults, 16ull << 30};
    engine::ManualScheduler scheduler;
    FakeModels models{log};
    FakeMachine machine{log};
    OnboardingSystem system = machine.system();
};

}  // namespace velto::ui::testing
