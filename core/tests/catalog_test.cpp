#include "velto/core/catalog.h"

#include <gtest/gtest.h>

#include <limits>

namespace velto::core {
namespace {

TEST(TierForMemoryTest, Boundaries) {
    constexpr std::uint64_t GiB = 1ull << 30;
    const std::pair<std::uint64_t, HardwareTier> cases[] = {
        {0, HardwareTier::Ram8},
        {8 * GiB, HardwareTier::Ram8},
        {12884901887ull, HardwareTier::Ram8},
        {12884901888ull, HardwareTier::Ram16},
        {16 * GiB, HardwareTier::Ram16},
        {18 * GiB, HardwareTier::Ram16},
        {25769803775ull, HardwareTier::Ram16},
        {25769803776ull, HardwareTier::Ram32Plus},
        {32 * GiB, HardwareTier::Ram32Plus},
        {64 * GiB, HardwareTier::Ram32Plus},
        {std::numeric_limits<std::uint64_t>::max(), HardwareTier::Ram32Plus},
    };
    for (const auto& [bytes, tier] : cases) EXPECT_EQ(tier_for_memory(bytes), tier) << bytes;
}

TEST(CatalogTest, TierOptionsRows) {
    const auto rows = catalog::tier_options();
    ASSERT_EQ(rows.size(), 3u);
    const ModelSpec speech{"mlx-community/parakeet-tdt-0.6b-v3", "Parakeet TDT v3 (0.6B)", 2510};
    const TierOption expected[] = {
        {HardwareTier::Ram8,
         "Low",
         {HardwareTier::Ram8, speech, {"mlx-community/Qwen3-1.7B-4bit", "Qwen3 1.7B (4-bit)", 1000}},
         1000,
         2000,
         "Fastest cleanup",
         "Good for quick notes"},
        {HardwareTier::Ram16,
         "Medium",
         {HardwareTier::Ram16, speech, {"mlx-community/Qwen3-4B-4bit", "Qwen3 4B (4-bit)", 2300}},
         2300,
         3500,
         "Balanced",
         "Better phrasing"},
        {HardwareTier::Ram32Plus,
         "High",
         {HardwareTier::Ram32Plus, speech, {"mlx-community/Qwen3-8B-4bit", "Qwen3 8B (4-bit)", 4500}},
         4500,
         6000,
         "Slower cleanup",
         "Best writing quality"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i], expected[i]) << i;
        EXPECT_EQ(catalog::tier_option(rows[i].tier), rows[i]);
        EXPECT_EQ(catalog::recommend_models(rows[i].tier), rows[i].recommendation);
    }
    EXPECT_EQ(catalog::whisper_fallback(),
              (ModelSpec{"argmaxinc/whisperkit-coreml", "WhisperKit large-v3-turbo", 1600}));
}

TEST(DefaultSettingsTest, ValuesAndCatalogueAgreement) {
    const Settings expected{HotkeyMode::Hold,
                            "rightCommand",
                            "en",
                            false,
                            "mlx-community/parakeet-tdt-0.6b-v3",
                            "mlx-community/Qwen3-4B-4bit",
                            false,
                            true,
                            true};
    const Settings s = settings::default_settings();
    EXPECT_EQ(s, expected);
    for (const auto& row : catalog::tier_options()) EXPECT_EQ(row.recommendation.stt.id, s.stt_model_id);
    EXPECT_EQ(catalog::recommend_models(HardwareTier::Ram16).llm.id, s.llm_model_id);
}

}  // namespace
}  // namespace velto::core
