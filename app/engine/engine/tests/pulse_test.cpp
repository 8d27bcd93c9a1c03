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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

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

// Samples within half a period of a loud one: the tone's length, silence not counted.
std::size_t toneSamples(const std::vector<float>& x, float threshold, std::size_t halfPeriod) {
    std::size_t count = 0;
    std::size_t covered = 0;  // samples before it are counted or passed over
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) <= threshold) continue;
        const std::size_t from = std::max(covered, i > halfPeriod ? i - halfPeriod : 0);
        const std::size_t to = std::min(x.size(), i + halfPeriod + 1);
        if (to > from) count += to - from;
        covered = std::max(covered, to);
    }
    return count;
}

// One second of tone played into the microphone: the samples themselves
// measure it, so a busy machine delivering late changes nothing.
TEST_F(Pulse, CapturesTheDefaultSourceAtSixteenKilohertz) {
    EXPECT_EQ(platform::audio::microphoneStatus(), platform::audio::MicrophoneStatus::authorized);
    const QString wav = server->folder() + "/tone.wav";
    test::writeToneWav(wav, 44100, 1000, 0.05, 1);

    std::mutex m;
    std::vector<float> levels;
    AudioCapture capture;
    capture.onLevel = [&](float l) {
        std::lock_guard g(m);
        levels.push_back(l);
    };
    capture.start();
    // The remapped monitor needs a moment before audio flows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.snapshot().empty(); }, 8000)) << "no audio arrived";
    server->play(wav);
    // The tone is in whole once a tenth of a second of silence follows it.
    const auto toneEnded = [](const std::vector<float>& x) {
        const auto last = std::find_if(x.rbegin(), x.rend(), [](float v) { return std::fabs(v) > 0.02f; });
        return last != x.rend() && last - x.rbegin() >= 1600;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return toneEnded(capture.snapshot()); }, 20000)) << "the tone did not end";
    const auto samples = capture.stop();

    EXPECT_NEAR(static_cast<double>(toneSamples(samples, 0.02f, 8)) / 16000, 1.0, 0.01) << "seconds of tone";
    const auto first = std::find_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.02f; });
    ASSERT_GE(samples.end() - first, 12000);
    EXPECT_NEAR(test::crossingsPerSecond(std::vector<float>(first + 2000, first + 10000), 16000), 1000, 20);
    std::lock_guard g(m);
    ASSERT_FALSE(levels.empty());
    const double tone = 0.05 / std::sqrt(2.0) * 8;  // about 0.28
    EXPECT_NEAR(*std::max_element(levels.begin(), levels.end()), tone, 0.06);
}

// Spins a thread on every core until it goes out of scope.
class CpuLoad {
public:
    CpuLoad() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                volatile double x = 1;
                while (!done_.load(std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k) x = std::sqrt(x + 1.0);
            });
    }
    ~CpuLoad() {
        done_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> done_{false};
    std::vector<std::thread> threads_;
};

// Full swings from below -threshold to above it: a pitch estimate that the
// resampler's faint ringing at the tone's end does not disturb.
double swingsPerSecond(const std::vector<float>& x, float threshold, int rate) {
    int swings = 0;
    bool low = false;
    for (float v : x) {
        if (v < -threshold) low = true;
        else if (v > threshold && low) {
            ++swings;
            low = false;
        }
    }
    return swings * static_cast<double>(rate) / static_cast<double>(x.size());
}

// Six seconds of rising half-second steps played while every core is busy,
// and the capture thread held up from 3.4 s into the tone until the stop has
// been asked for (as on a loaded machine at the release): every step arrives,
// in order, the backlog included.
TEST_F(Pulse, NothingIsLostWhileEveryCoreIsBusy) {
    std::vector<double> steps;
    for (int k = 0; k < 12; ++k) steps.push_back(400 + 100 * k);
    const QString wav = server->folder() + "/steps.wav";
    test::writeStepsWav(wav, 48000, steps, 0.3, 0.5);

    struct Lines final : LogSink {
        std::vector<std::string> lines;
        void write(Level, std::string_view, std::string_view message) override { lines.emplace_back(message); }
    } log;
    AudioCapture capture(platform::audio::makeSystemAudioEngine, &log);
    std::atomic<int> loudChunks{0};
    std::atomic<bool> stopping{false};
    capture.onLevel = [&](float level) {
        if (level < 0.5f || ++loudChunks != 40) return;  // chunks of 85 ms
        QElapsedTimer held;
        held.start();
        while (!stopping && held.elapsed() < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stop is on its way
    };
    capture.start();
    // Play once audio flows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.snapshot().empty(); }, 8000)) << "no audio arrived";
    std::vector<float> samples;
    {
        CpuLoad load;
        server->play(wav);
        const bool played = server->waitForPlayback(60000);
        stopping = true;
        samples = capture.stop();
        ASSERT_TRUE(played);
    }
    ASSERT_GE(loudChunks.load(), 40) << "the capture thread was never held up";

    EXPECT_GE(static_cast<double>(toneSamples(samples, 0.15f, 24)) / 16000, 5.9) << "of 6 s played";
    // Each 50 ms window of unbroken tone names one step: they rise in order, none missing.
    constexpr std::size_t window = 800;
    std::vector<int> seen;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        const std::vector<float> w(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                   samples.begin() + static_cast<std::ptrdiff_t>(at + window));
        if (toneSamples(w, 0.15f, 24) < window) continue;
        const int step = static_cast<int>(std::lround((swingsPerSecond(w, 0.1f, 16000) - 400) / 100));
        if (seen.empty() || seen.back() != step) seen.push_back(step);
    }
    std::vector<int> expected(steps.size());
    for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = static_cast<int>(k);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(log.lines, std::vector<std::string>{}) << "nothing went missing";
}

// A sound server that is not up when Velto starts (a login where it starts
// late), or restarts under it (a common remedy for audio trouble): the
// status and the capture ask the server afresh, so both follow it.
class ServerComesBack : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApp();
        server.exportEnvironment();
    }

    // Asks the status once a second, as the onboarding's poll does; the
    // number of asks until it reads `wanted`, or -1 after `asks`.
    static int asksUntil(platform::audio::MicrophoneStatus wanted, int asks = 5) {
        for (int i = 0; i < asks; ++i) {
            if (platform::audio::microphoneStatus() == wanted) return i;
            QTest::qWait(1000);
        }
        return -1;
    }

    // One press and release around a short tone: the seconds of tone recorded.
    double recordTone(AudioCapture& capture) {
        capture.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !capture.snapshot().empty(); }, 8000)) << "no audio arrived";
        server.play(tone);
        EXPECT_TRUE(server.waitForPlayback(10000));
        // The tone is in once a tenth of a second of silence follows it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto x = capture.snapshot();
                const auto last = std::find_if(x.rbegin(), x.rend(), [](float v) { return std::fabs(v) > 0.02f; });
                return last != x.rend() && last - x.rbegin() >= 1600;
            },
            8000))
            << "the tone did not end";
        return static_cast<double>(toneSamples(capture.stop(), 0.02f, 8)) / 16000;
    }

    void writeTone() { test::writeToneWav(tone, 44100, 1000, 0.05, 0.5); }

    test::PulseServer server;
    QString tone = server.folder() + "/tone.wav";
};

TEST_F(ServerComesBack, AServerStartedLaterIsFoundByThePollAndThePress) {
    using platform::audio::MicrophoneStatus;
    AudioCapture capture;
    EXPECT_EQ(platform::audio::microphoneStatus(), MicrophoneStatus::notDetermined);
    EXPECT_THROW(capture.start(), AudioCaptureError) << "no server, no microphone";

    ASSERT_EQ(server.start(), "");
    writeTone();
    EXPECT_GE(asksUntil(MicrophoneStatus::authorized), 0) << "the poll never saw the server";
    EXPECT_NEAR(recordTone(capture), 0.5, 0.01) << "seconds of tone";
}

TEST_F(ServerComesBack, AfterARestartUnderARecordingTheNextPressRecords) {
    using platform::audio::MicrophoneStatus;
    ASSERT_EQ(server.start(), "");
    writeTone();
    AudioCapture capture;
    EXPECT_NEAR(recordTone(capture), 0.5, 0.01) << "before the restart";

    // The server goes while the key is held: the release still ends the
    // recording, with what arrived.
    capture.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !capture.snapshot().empty(); }, 8000));
    server.stop();
    QElapsedTimer released;
    released.start();
    const auto kept = capture.stop();
    EXPECT_LT(released.elapsed(), 2000) << "the release waited on a server that is gone";
    EXPECT_FALSE(kept.empty());
    EXPECT_GE(asksUntil(MicrophoneStatus::notDetermined), 0) << "no server, yet a microphone";
    EXPECT_ANY_THROW(capture.start()) << "a press while the server is down";

    ASSERT_EQ(server.start(), "");
    EXPECT_GE(asksUntil(MicrophoneStatus::authorized), 0) << "the poll never saw the server come back";
    EXPECT_NEAR(recordTone(capture), 0.5, 0.01) << "the press after the restart";
    EXPECT_NEAR(recordTone(capture), 0.5, 0.01) << "and the one after";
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
