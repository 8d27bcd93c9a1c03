#include "velto/core/catalog.h"

namespace velto::core {

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024ull * 1024ull;

// The weights the Linux recogniser downloads and runs.
ModelSpec speech_model() { return {"mlx-community/parakeet-tdt-0.6b-v3", "Parakeet TDT v3 (0.6B)", 2510}; }

struct TierRow {
    const char* label;
    const char* llm_id;
    const char* llm_name;
    std::uint32_t llm_mb;
    std::uint32_t ram_mb;
    const char* speed_hint;
    const char* quality_hint;
};

TierRow row(HardwareTier tier) {
    switch (tier) {
    case HardwareTier::Ram8:
        return {"Low",
                "mlx-community/Qwen3-1.7B-4bit",
                "Qwen3 1.7B (4-bit)",
                1000,
                2000,
                "Fastest cleanup",
                "Good for quick notes"};
    case HardwareTier::Ram16: break;
    case HardwareTier::Ram32Plus:
        return {"High",           "mlx-community/Qwen3-8B-4bit", "Qwen3 8B (4-bit)", 4500, 6000,
                "Slower cleanup", "Best writing quality"};
    }
    return {"Medium", "mlx-community/Qwen3-4B-4bit", "Qwen3 4B (4-bit)", 2300, 3500, "Balanced", "Better phrasing"};
}

}  // namespace

HardwareTier tier_for_memory(std::uint64_t total_bytes) {
    if (total_bytes < 12 * kGiB) return HardwareTier::Ram8;
    if (total_bytes < 24 * kGiB) return HardwareTier::Ram16;
    return HardwareTier::Ram32Plus;
}

namespace catalog {

TierRecommendation recommend_models(HardwareTier tier) {
    const TierRow r = row(tier);
    return {tier, speech_model(), {r.llm_id, r.llm_name, r.llm_mb}};
}

TierOption tier_option(HardwareTier tier) {
    const TierRow r = row(tier);
    TierRecommendation rec = recommend_models(tier);
    const std::uint32_t disk_mb = rec.llm.approx_size_mb;
    return {tier, r.label, std::move(rec), disk_mb, r.ram_mb, r.speed_hint, r.quality_hint};
}

std::vector<TierOption> tier_options() {
    return {tier_option(HardwareTier::Ram8), tier_option(HardwareTier::Ram16), tier_option(HardwareTier::Ram32Plus)};
}

ModelSpec whisper_fallback() { return {"argmaxinc/whisperkit-coreml", "WhisperKit large-v3-turbo", 1600}; }

}  // namespace catalog

namespace settings {

Settings default_settings() {
    return {HotkeyMode::Hold,
            "rightCommand",
            "en",
            false,
            speech_model().id,
            catalog::recommend_models(HardwareTier::Ram16).llm.id,
            false,
            true,
            true};
}

}  // namespace settings

}  // namespace velto::core
