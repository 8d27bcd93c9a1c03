// The mel frontend against the numpy reference, the length arithmetic, the
// relative-shift index and the table of relative positions.
#include <gtest/gtest.h>

#include <random>

#include "config.h"
#include "encoder.h"
#include "mel.h"
#include "test_support.h"

namespace velto::platform::speech {
namespace {

TEST(MelFrontend, MatchesReferenceFeatures) {
    const auto config = readConfig(testing::tinyModel() / "config.json");
    const MelFrontend mel(config.mel);
    const auto wave = testing::readFloats("waveform.f32");
    const auto features = mel.compute(wave);
    ASSERT_EQ(mel.frames(wave.size()), testing::golden()["frames"].get<int>());
    EXPECT_LT(testing::maxAbsDiff(features, testing::readFloats("mel.f32")), 1e-4);
    // Frames spread over threads give the same features to the bit.
    ThreadPool pool(3);
    EXPECT_EQ(mel.compute(wave, &pool), features);
    // So do buffers kept from a longer call, and a shorter one before.
    MelFrontend::Buffers kept;
    std::vector<float> longer(wave);
    longer.insert(longer.end(), wave.begin(), wave.end());
    mel.compute(longer, &pool, kept);
    EXPECT_EQ(mel.compute(wave, &pool, kept), features);
    EXPECT_TRUE(mel.compute(std::vector<float>(159, 0.1f), &pool, kept).empty());
    EXPECT_EQ(mel.compute(wave, &pool, kept), features);
}

TEST(MelFrontend, SingleFrameIsZeroAfterNormalisation) {
    const MelFrontend mel(MelSettings{});
    const std::vector<float> wave(250, 0.3f);
    const auto features = mel.compute(wave);
    ASSERT_EQ(features.size(), 128u);
    for (float v : features) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(mel.compute(std::vector<float>(159, 0.1f)).empty());
}

TEST(LengthArithmetic, SamplesToEncoderFrames) {
    struct Case {
        std::size_t samples;
        int frames, encoderFrames;
    };
    const MelFrontend mel(MelSettings{});
    for (const Case c : {Case{240000, 1500, 188}, Case{1600, 10, 2}, Case{16000, 100, 13}, Case{159, 0, 0},
                         Case{160, 1, 1}, Case{1440, 9, 2}, Case{1280, 8, 1}}) {
        EXPECT_EQ(mel.frames(c.samples), c.frames) << c.samples;
        EXPECT_EQ(subsampledLength(c.frames), c.encoderFrames) << c.samples;
    }
}

// The reference implementation's padding trick: pad a zero column on the
// left of raw [T][2T-1], view as [2T][T], drop the first row, view as
// [T][2T-1] and keep the first T columns.
TEST(RelativeShift, IndexFormulaEqualsPaddingTrick) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int T : {1, 2, 3, 7, 16}) {
        const int P = 2 * T - 1;
        std::vector<float> raw(static_cast<std::size_t>(T) * P);
        for (auto& v : raw) v = u(rng);
        std::vector<float> padded;
        for (int i = 0; i < T; ++i) {
            padded.push_back(0.0f);
            padded.insert(padded.end(), raw.begin() + i * P, raw.begin() + (i + 1) * P);
        }
        const std::vector<float> dropped(padded.begin() + T, padded.end());  // [2T-1][T] = [T][2T-1]
        for (int i = 0; i < T; ++i)
            for (int j = 0; j < T; ++j)
                ASSERT_EQ(raw[i * P + relShiftIndex(T, i, j)], dropped[i * P + j]) << T << " " << i << " " << j;
    }
}

TEST(RelativePositions, SinusoidsOfDescendingPositions) {
    const int T = 3, d = 8;
    const auto pe = relativePositions(T, d);
    ASSERT_EQ(pe.size(), static_cast<std::size_t>(2 * T - 1) * d);
    // Row 0 is relative position T-1 = 2, the middle row position 0.
    EXPECT_NEAR(pe[0], std::sin(2.0), 1e-6);
    EXPECT_NEAR(pe[1], std::cos(2.0), 1e-6);
    EXPECT_NEAR(pe[2], std::sin(2.0 * std::exp(-2.0 * std::log(10000.0) / d)), 1e-6);
    EXPECT_EQ(pe[2 * d + 0], 0.0f);
    EXPECT_EQ(pe[2 * d + 1], 1.0f);
    EXPECT_NEAR(pe[4 * d], std::sin(-2.0), 1e-6);
}

TEST(RelativePositions, SpreadOverThePoolToTheBit) {
    ThreadPool pool(3);
    for (const int T : {1, 2, 40}) EXPECT_EQ(relativePositions(T, 16, &pool), relativePositions(T, 16)) << T;
}

}  // namespace
}  // namespace velto::platform::speech
