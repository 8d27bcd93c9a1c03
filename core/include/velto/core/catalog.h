// Hardware tiers, the model catalogue per tier and the default settings.
// Constant data behind pure functions; every call builds fresh values.
#pragma once

#include <cstdint>
#include <vector>

#include "velto/core/types.h"

namespace velto::core {

// Below 12 GiB Ram8, below 24 GiB Ram16, else Ram32Plus.
HardwareTier tier_for_memory(std::uint64_t total_bytes);

namespace catalog {
TierRecommendation recommend_models(HardwareTier tier);
TierOption tier_option(HardwareTier tier);
// Low, Medium, High.
std::vector<TierOption> tier_options();
// The optional multilingual speech model; catalogue entry only.
ModelSpec whisper_fallback();
}  // namespace catalog

namespace settings {
Settings default_settings();
}  // namespace settings

}  // namespace velto::core
