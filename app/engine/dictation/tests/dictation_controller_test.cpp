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

// Linux has no microphone permission to grant: with no usable input the
// press says so, and nothing records.
TEST(DictationControllerBegin, WithoutAUsableMicrophoneThePressSaysSoAndNothingRecords) {
    test::ensureApp();
    for (const MicrophoneStatus status : {MicrophoneStatus::notDetermined, MicrophoneStatus::denied}) {
        auto service = std::make_shared<FakeSpeechService>();
        auto stt = std::make_shared<ParakeetSttEngine>(service);
        stt->load();
        test::FakeEngineLog engines;
        DictationCollaborators c;
        c.audio = std::make_unique<AudioCapture>([&engines] {
            return std::make_unique<test::FakeAudioEngine>(platform::audio::AudioFormat{48000, 1, true}, engines);
        });
        c.hotkey = std::make_unique<HotkeyMonitor>(std::make_unique<IdleTap>(), std::make_unique<IdleGrab>());
        c.inserter = std::make_shared<TextInserter>(nullptr, nullptr, nullptr, Scheduler::main(),
                                                    [](const std::function<void()>& f) { f(); });
        c.appContext = std::make_unique<AppContext>([] { return FrontmostApp{}; });
        c.microphoneStatus = [status] { return status; };
        int cues = 0;
        c.playCue = [&cues](bool) { ++cues; };
        auto controller = std::make_shared<DictationController>(
            stt, nullptr, [] { return false; }, std::move(c));
        std::vector<std::string> statuses;
        controller->statusHandler = [&statuses](const std::string& text) { statuses.push_back(text); };

        controller->handlePress();
        QCoreApplication::processEvents();
        EXPECT_EQ(statuses, std::vector<std::string>{"No microphone available."}) << int(status);
        EXPECT_FALSE(controller->isRecording);
        EXPECT_EQ(engines.created, 0);
        EXPECT_EQ(cues, 0);
    }
}

}  // namespace
}  // namespace velto::engine::testing
