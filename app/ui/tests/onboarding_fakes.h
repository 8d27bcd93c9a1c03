// Fakes behind the onboarding's seams: a model manager and a machine that
// record every call into one log.
#pragma once

#include "fakes.h"
#include "onboarding/onboarding_presenter.h"
#include "onboarding/onboarding_seams.h"
#include "onboarding/onboarding_view.h"

#include <QCoreApplication>
#include <QWidget>

#include <memory>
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

// Lays out what changed since the last pass, as the event loop does before
// it paints: a widget whose own size stayed the same keeps its old layout
// until its posted request runs.
inline void settleLayouts() {
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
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
    std::unique_ptr<OnboardingWindow> window;

    // The view inside the real window, shown at `step`. The walk there has
    // every permission granted and both models ready; then the machine's
    // answers and the models' states set before the call are read again.
    OnboardingView& openAt(OnboardingFlow::Step step) {
        const auto microphone = machine.microphone;
        const bool listen = machine.listen, post = machine.post;
        const engine::ModelProgress stt = models.stt, llm = models.llm;
        auto* view = new OnboardingView(store, models, system, scheduler, 17'179'869'184ull);
        window = std::make_unique<OnboardingWindow>(view);
        machine.microphone = platform::audio::MicrophoneStatus::authorized;
        machine.listen = true;
        models.stt = models.llm = progress(engine::ModelPhase::ready());
        view->flow().refreshPermissions();
        while (view->flow().step() != step) view->flow().advance();
        machine.microphone = microphone;
        machine.listen = listen;
        machine.post = post;
        models.stt = stt;
        models.llm = llm;
        view->flow().refreshPermissions();
        models.publish();
        window->show();
        settleLayouts();
        return *view;
    }
};

}  // namespace velto::ui::testing
