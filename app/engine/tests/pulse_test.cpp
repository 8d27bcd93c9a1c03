// Capture and cue playback against a real PulseAudio server of the test's own.
#include "velto/engine/audio_capture.h"
#include "velto/engine/sound_cues.h"
#include "velto/platform/audio/audio_engine.h"

#include "fake_audio_engine.h"
#include "pulse_server.h"
#include "qt_env.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace velto::engine {
namespace {

class Pulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::ensureApp();
        server = new test::PulseServer;
        startError = server->start();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_EQ(startError, "") << "the PulseAudio test server did not start"; }

    static test::PulseServer* server;
    static std::string startError;
};

test::PulseServer* Pulse::server = nullptr;
std::string Pulse::startError;

TEST_F(Pulse, CapturesTheDefaultSourceAtSixteenKilohertz) {
    EXPECT_EQ(platform::audio::microphoneStatus(), platform::audio::MicrophoneStatus::authorized);
    const QString wav = server->folder() + "/tone.wav";
    test::writeToneWav(wav, 44100, 1000, 0.05, 12);
    server->play(wav);
    QTest::qWait(300);

    std::mutex m;
    std::vector<float> levels;
    AudioCapture capture;
    capture.onLevel = [&](float l) {
        std::lock_guard g(m);
        levels.push_back(l);
    };
    capture.start();
    // The remapped monitor needs a moment before audio flows; then measure a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.snapshot().empty(); }, 8000)) << "no audio arrived";
    const std::size_t before = capture.snapshot().size();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1000);
    const std::size_t after = capture.snapshot().size();
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    const auto samples = capture.stop();

    // Delivery comes in chunks of about 85 ms, so allow a few chunks either way.
    EXPECT_NEAR(static_cast<double>(after - before), seconds * 16000, 16000 * 0.3);
    EXPECT_GE(samples.size(), after);
    std::lock_guard g(m);
    ASSERT_FALSE(levels.empty());
    const double tone = 0.05 / std::sqrt(2.0) * 8;  // about 0.28
    EXPECT_NEAR(levels.back(), tone, 0.06);
    std::vector<float> tail(samples.end() - std::min<std::ptrdiff_t>(8000, static_cast<std::ptrdiff_t>(samples.size())),
                            samples.end());
    EXPECT_NEAR(test::crossingsPerSecond(tail, 16000), 1000, 20);
}

TEST_F(Pulse, CuesPlayThroughTheDefaultOutput) {
    for (auto* cue : {SoundCues::shared().start(), SoundCues::shared().stop()}) {
        ASSERT_NE(cue, nullptr);
        EXPECT_FLOAT_EQ(cue->volume(), 0.35f);
        SoundCues::play(cue);
        EXPECT_TRUE(QTest::qWaitFor([&] { return cue->isPlaying(); }, 3000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !cue->isPlaying(); }, 3000)) << "a cue is a fraction of a second";
    }
}

}  // namespace
}  // namespace velto::engine
