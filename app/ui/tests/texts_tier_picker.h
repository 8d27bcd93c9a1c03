// The tier picker's rows, word for word: shown by the onboarding's hardware
// step and the settings window's Models pane alike.
#pragma once

#include "testing/ui_test_kit.h"

namespace velto::ui::testing {

inline const TextTable tierPickerTexts = {
    {"tierRow-Low", "Low"},
    {"subtitle", "Qwen3 1.7B (4-bit) — fastest cleanup, good for quick notes"},
    {"download", "1.0 GB download"},
    {"memory", "~2.0 GB RAM in use"},
    {"tierRow-Medium", "Medium"},
    {"recommendedBadge", "RECOMMENDED"},
    {"subtitle", "Qwen3 4B (4-bit) — balanced, better phrasing"},
    {"download", "2.3 GB download"},
    {"memory", "~3.5 GB RAM in use"},
    {"tierRow-High", "High"},
    {"subtitle", "Qwen3 8B (4-bit) — slower cleanup, best writing quality"},
    {"download", "4.5 GB download"},
    {"memory", "~6.0 GB RAM in use"},
};

}  // namespace velto::ui::testing
