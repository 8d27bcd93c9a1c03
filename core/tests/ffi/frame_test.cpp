#include "frame.h"

#include <gtest/gtest.h>

#include <functional>

namespace velto::core::ffi {
namespace {

std::string take_message(CoreCallStatus& st) {
    OwnedBuffer owned(st.error_buf);
    return owned.text();
}

TEST(EntryGuard, EveryThrowBecomesStatusTwo) {
    struct NoText {};
    const std::pair<const char*, std::function<int()>> cases[] = {
        {"with text", []() -> int { throw std::runtime_error("boom"); }},
        {"empty what()", []() -> int { throw std::runtime_error(""); }},
        {"not an exception", []() -> int { throw NoText{}; }},
        {"an int", []() -> int { throw 42; }},
    };
    const char* expected[] = {"boom", "Unknown panic!", "Unknown panic!", "Unknown panic!"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        CoreCallStatus st{0, {0, 0, nullptr}};
        EXPECT_EQ(guarded(&st, cases[i].second), 0) << cases[i].first;
        EXPECT_EQ(st.code, CORE_CALL_PANIC) << cases[i].first;
        EXPECT_EQ(take_message(st), expected[i]) << cases[i].first;
    }
    CoreCallStatus st{0, {0, 0, nullptr}};
    EXPECT_EQ(guarded(&st, [] { return 7; }), 7);
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(st.error_buf.data, nullptr);
}

TEST(EntryGuard, ListsAndSamplesRoundTrip) {
    const std::vector<float> samples{0.0f, -1.0f, 0.5f, 1e-7f};
    CoreByteBuffer buf = lower(samples);
    ASSERT_EQ(buf.len, 4u + 16u);
    EXPECT_EQ(buf.data[3], 4);  // big-endian count
    EXPECT_EQ(buf.data[8], 0xBF);  // -1.0f = 0xBF800000
    OwnedBuffer owned(buf);
    EXPECT_EQ(lift<std::vector<float>>(owned, "samples"), samples);

    // A count far beyond the bytes present fails cleanly, without a huge reservation.
    const std::uint8_t hostile[] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    OwnedBuffer h(make_buffer(hostile, sizeof hostile));
    try {
        lift<std::vector<float>>(h, "samples");
        ADD_FAILURE() << "expected a lifting failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to convert arg 'samples': not enough bytes remaining in buffer (0 < 4)");
    }
}

}  // namespace
}  // namespace velto::core::ffi
