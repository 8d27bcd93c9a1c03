#include "velto/engine/audio_capture.h"

#include "fake_audio_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace velto::engine {
namespace {

using platform::audio::AudioFormat;
using test::FakeAudioEngine;
using test::FakeEngineLog;

class Capture : public ::testing::Test {
protected:
    FakeEngineLog log;
    FakeAudioEngine* engine = nullptr;
    AudioFormat format{48000, 2, true};
    bool failStart = false;
    std::vector<float> levels;

    AudioCapture capture{[this] {
        auto e = std::make_unique<FakeAudioEngine>(format, log, failStart);
        engine = e.get();
        return e;
    }};
};

TEST_F(Capture, ConvertsToSixteenKilohertzMono) {
    struct Case {
        AudioFormat format;
        double hz;
    };
    for (const Case c : {Case{{48000, 2, true}, 440}, Case{{44100, 1, true}, 1000}}) {
        format = c.format;
        capture.start();
        EXPECT_EQ(engine->tapFrames(), 4096u);
        const std::size_t frames = static_cast<std::size_t>(c.format.sampleRate) * 2;  // two seconds
        engine->feed(test::sineFrames(c.format.sampleRate, c.format.channels, c.hz, 0.5, frames));
        const auto out = capture.stop();
        EXPECT_NEAR(static_cast<double>(out.size()), 32000, 200) << c.format.sampleRate;
        EXPECT_NEAR(test::crossingsPerSecond(out, 16000), c.hz, 2) << c.format.sampleRate;
        EXPECT_NEAR(test::rms(out, 1000), 0.5 / std::sqrt(2.0), 0.004) << c.format.sampleRate;
        // A seam at a chunk edge would show as a step far above the sine's slope.
        const double maxStep = 2 * 3.1416 * c.hz / 16000 * 0.5 * 1.05;
        for (std::size_t i = 200; i < out.size(); ++i)
            ASSERT_LE(std::abs(out[i] - out[i - 1]), maxStep) << c.format.sampleRate << " @" << i;
    }
}

TEST_F(Capture, LevelPerChunk) {
    capture.onLevel = [&](float l) { levels.push_back(l); };
    capture.start();
    engine->feed(std::vector<float>(2 * 4096, 0.0f));
    engine->feed(test::sineFrames(48000, 2, 300, 0.05, 4096 * 3));
    engine->feed(test::sineFrames(48000, 2, 300, 0.9, 4096 * 2));
    capture.stop();
    ASSERT_EQ(levels.size(), 6u);
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_NEAR(levels[2], 0.05 / std::sqrt(2.0) * 8, 0.01);
    EXPECT_EQ(levels[5], 1.0f);
    for (float l : levels) EXPECT_LE(l, 1.0f);

    const float constant[] = {0.125f, -0.125f, 0.125f, -0.125f};
    EXPECT_EQ(AudioCapture::level(constant, 4), 1.0f);
    EXPECT_EQ(AudioCapture::level(constant, 0), 0.0f);
}

TEST_F(Capture, OutputCapacity) {
    EXPECT_EQ(AudioCapture::outputCapacity(48000, 4096), 2389u);
    EXPECT_EQ(AudioCapture::outputCapacity(44100, 4096), 2510u);
    EXPECT_EQ(AudioCapture::outputCapacity(16000, 4096), 5120u);
}

TEST_F(Capture, StartStopAndSnapshotRules) {
    EXPECT_TRUE(capture.stop().empty()) << "stop without start";
    EXPECT_TRUE(capture.snapshot().empty());

    capture.start();
    engine->feed(test::sineFrames(48000, 2, 440, 0.3, 4096));
    const auto partial = capture.snapshot();
    EXPECT_FALSE(partial.empty());
    engine->feed(test::sineFrames(48000, 2, 440, 0.3, 4096));
    EXPECT_GT(capture.snapshot().size(), partial.size()) << "capture goes on after a snapshot";
    const auto first = capture.stop();
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(capture.stop().empty()) << "stop twice";
    EXPECT_TRUE(capture.snapshot().empty());

    capture.start();
    EXPECT_EQ(log.created, 2) << "a fresh engine per start";
    EXPECT_TRUE(capture.snapshot().empty()) << "a new start begins empty";
    engine->feed(test::sineFrames(48000, 2, 440, 0.3, 4096));
    EXPECT_LE(capture.stop().size(), first.size() / 2 + 10);
}

TEST_F(Capture, InvalidFormatLeavesNothingRunning) {
    for (const AudioFormat bad : {AudioFormat{0, 2, true}, AudioFormat{48000, 0, true}, AudioFormat{48000, 2, false}}) {
        format = bad;
        try {
            capture.start();
            FAIL() << "started with rate " << bad.sampleRate;
        } catch (const AudioCaptureError& e) {
            EXPECT_STREQ(e.what(),
                         "No usable microphone input (invalid audio format). Check the input device and try again.");
            EXPECT_EQ(e.kind(), AudioCaptureError::Kind::invalidInputFormat);
        }
        EXPECT_FALSE(engine->hasTap());
    }
    EXPECT_EQ(log.taps, 0);
    EXPECT_EQ(log.starts, 0);
}

TEST_F(Capture, FailedStartRethrowsAndCleansUp) {
    failStart = true;
    try {
        capture.start();
        FAIL();
    } catch (const platform::PlatformException& e) {
        EXPECT_STREQ(e.what(), "device busy");
    }
    EXPECT_FALSE(engine->hasTap());
    EXPECT_EQ(log.stops, 1);
    // A chunk arriving after a failed start is dropped.
    capture.process({std::vector<float>(8192, 0.5f), 4096, 2, 48000});
    EXPECT_TRUE(capture.snapshot().empty());
}

// A stop that finds fewer frames than the time since the first chunk calls
// for logs the shortfall; what is still on its way at a stop is not loss.
TEST(CaptureLoss, AShortfallAgainstTheClockIsLoggedAtStop) {
    using namespace std::chrono_literals;
    struct Lines final : LogSink {
        std::vector<std::string> lines;
        void write(Level level, std::string_view category, std::string_view message) override {
            lines.push_back((level == Level::error ? "error " : "info ") + std::string(category) + ": " +
                            std::string(message));
        }
    };
    struct Case {
        Duration elapsed;  // from the first chunk to the stop
        std::vector<std::string> lines;
    } cases[] = {
        {1000ms - 85333us, {}},  // every frame of the second arrived
        {1100ms, {}},  // 185 ms short: within the tolerance
        {2000ms, {"error audio: capture overran: 1085 ms of a 2085 ms recording missing"}},
    };
    for (const Case& c : cases) {
        ManualScheduler time;
        Lines log;
        FakeEngineLog engines;
        FakeAudioEngine* engine = nullptr;
        AudioCapture capture(
            [&] {
                auto e = std::make_unique<FakeAudioEngine>(AudioFormat{48000, 1, true}, engines);
                engine = e.get();
                return e;
            },
            &log, time.clock());
        capture.start();
        engine->feed(std::vector<float>(48000, 0.1f));  // one second, at once
        time.advance(c.elapsed);
        capture.stop();
        EXPECT_EQ(log.lines, c.lines) << std::chrono::duration_cast<std::chrono::milliseconds>(c.elapsed).count();
    }
}

}  // namespace
}  // namespace velto::engine
