// The dictation controller's refusals before a recording starts.
#include "velto/dictation/dictation_controller.h"

#include "adapter_fakes.h"
#include "fake_audio_engine.h"
#include "qt_env.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velto::engine::testing {
namespace {

using platform::audio::MicrophoneStatus;

struct IdleTap final : EventTapHotkeyBackend {
    bool start(HotkeyKey) override { return true; }
    void stop() override {}
};

struct IdleGrab final : CarbonHotkeyBackend {
    bool registerKey(HotkeyKey) override { return true; }
    void unregisterKey() override {}
    void registerEscape() override {}
    void unregisterEscape() override {}
};

// A press that cannot record says why, once per press, on the status line
// and as an alert the heads-up display shows, and nothing records: a speech
// model still loading, one whose load failed (its failure, not "loading"), no
// usable microphone (Linux has no permission to grant), a microphone that
// does not open.
TEST(DictationControllerBegin, APressThatCannotRecordSaysWhyOncePerPress) {
    test::ensureApp();
    const std::string failure = "Speech model failed: Something went wrong";
    const std::string noMicrophone = "No microphone available.";
    struct Case {
        bool loaded;
        std::optional<std::string> failure;
        MicrophoneStatus microphone;
        std::string status;
        bool audioFails = false;
    } cases[] = {
        {false, std::nullopt, MicrophoneStatus::authorized, "Speech model is still loading…"},
        {false, failure, MicrophoneStatus::authorized, failure},
        {false, failure, MicrophoneStatus::denied, failure},
        {true, std::nullopt, MicrophoneStatus::notDetermined, noMicrophone},
        {true, std::nullopt, MicrophoneStatus::denied, noMicrophone},
        {true, std::nullopt, MicrophoneStatus::authorized, "Couldn't start audio: device busy", true},
    };
    for (const Case& k : cases) {
        auto service = std::make_shared<FakeSpeechService>();
        auto stt = std::make_shared<ParakeetSttEngine>(service);
        if (k.loaded) stt->load();
        test::FakeEngineLog engines;
        DictationCollaborators c;
        c.audio = std::make_unique<AudioCapture>([&engines, fails = k.audioFails] {
            return std::make_unique<test::FakeAudioEngine>(platform::audio::AudioFormat{48000, 1, true}, engines,
                                                           fails);
        });
        c.hotkey = std::make_unique<HotkeyMonitor>(std::make_unique<IdleTap>(), std::make_unique<IdleGrab>());
        c.inserter = std::make_shared<TextInserter>(nullptr, nullptr, nullptr, Scheduler::main(),
                                                    [](const std::function<void()>& f) { f(); });
        c.appContext = std::make_unique<AppContext>([] { return FrontmostApp{}; });
        c.microphoneStatus = [&k] { return k.microphone; };
        int cues = 0;
        c.playCue = [&cues](bool) { ++cues; };
        auto controller = std::make_shared<DictationController>(
            stt, nullptr, [] { return false; }, std::move(c));
        controller->sttFailureProvider = [&k] { return k.failure; };
        std::vector<std::string> statuses, alerts;
        controller->statusHandler = [&statuses](const std::string& text) { statuses.push_back(text); };
        controller->alertHandler = [&alerts](const std::string& text) { alerts.push_back(text); };

        for (int press = 0; press < 2; ++press) {
            controller->handlePress();
            controller->handleRelease();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(statuses, std::vector<std::string>(2, k.status)) << k.status;
        EXPECT_EQ(alerts, std::vector<std::string>(2, k.status)) << k.status;
        EXPECT_FALSE(controller->isRecording);
        EXPECT_EQ(engines.created, k.audioFails ? 2 : 0);
        EXPECT_EQ(cues, k.audioFails ? 4 : 0) << "the start cue, then the stop cue";
    }
}

}  // namespace
}  // namespace velto::engine::testing
