#include "velto/engine/byte_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace velto::engine {
namespace {

TEST(ByteCountFormatter, FixedStyle) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "0.001 KB"},
        {500, "0.5 KB"},
        {999, "0.999 KB"},
        {1'000, "1 KB"},
        {1'234, "1.23 KB"},
        {1'235, "1.24 KB"},  // halves round away from zero
        {999'999, "1 MB"},  // 999.999 KB would read "1,000 KB"
        {1'230'000, "1.23 MB"},
        {12'345'678, "12.3 MB"},
        {123'456'789, "123 MB"},
        {2'510'000'000, "2.51 GB"},
        {1'234'000'000'000, "1,234 GB"},
        {1'234'567'000'000'000, "1,234,567 GB"},
        {-1'500'000, "-1.5 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountFormatter::fixed().string(bytes), text) << bytes;
}

TEST(ByteCountFormatter, AdaptiveStyle) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'550'000, "1.6 MB"},
        {2'000'000, "2 MB"},
        {2'254'000'000, "2.25 GB"},
        {3'000'000'000'000, "3 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountFormatter::adaptive().string(bytes), text) << bytes;
    EXPECT_EQ(ByteCountFormatter::fixed().string(std::numeric_limits<std::int64_t>::min()).substr(0, 1), "-");
}

}  // namespace
}  // namespace velto::engine
