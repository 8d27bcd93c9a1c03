// Clean-up modes and the clean-up prompt: which mode applies to a dictation
// and the two chat messages the language model receives. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto/core/types.h"

namespace velto::core::prompt {

// The system message from the fixed texts; `user` is the transcript unchanged.
CleanupPrompt build_cleanup_prompt(std::string_view transcript, const PromptContext& ctx);

// The mode for one dictation: quick mode, then the per-application override,
// then the application tone table. Never fails.
ResolvedMode resolve_mode(std::string_view bundle_id, const std::optional<std::string>& quick_mode_id,
                          const std::vector<AppModeOverride>& overrides, const std::vector<CustomMode>& custom_modes);

// A built-in mode id (which shadows a custom mode of the same id), else the
// first custom mode with that id.
std::optional<ResolvedMode> lookup_mode(std::string_view mode_id, const std::vector<CustomMode>& custom_modes);

// The tone whose built-in mode id equals `mode_id` byte for byte.
std::optional<ToneCategory> builtin_tone(std::string_view mode_id);
std::string builtin_mode_id(ToneCategory tone);
std::string builtin_mode_name(ToneCategory tone);

// The default tone of an application, by its bundle identifier (full
// Unicode lower-casing, exact match).
ToneCategory category_for_bundle(std::string_view bundle_id);

// How a terminal of the same table pastes, with the keystroke it binds by
// default: most with Ctrl+Shift+V; xterm and rxvt-unicode only with
// Shift+Insert, which pastes the PRIMARY selection. `none` for every other
// application.
enum class TerminalPaste : std::uint8_t { none, ctrl_shift_v, shift_insert };
TerminalPaste terminal_paste(std::string_view bundle_id);

// The fixed texts of the system message, exposed so tests can check them.
namespace text {
extern const std::string_view base_rules;
extern const std::string_view backtrack;
extern const std::string_view instructions_lead_in;
extern const std::string_view language_lead_in;
extern const std::string_view terms_lead_in;
extern const std::string_view triggers_lead_in;
extern const std::string_view commands_applied;
extern const std::string_view line_breaks;
extern const std::string_view output_only;
std::string_view tone(ToneCategory tone);
}  // namespace text

}  // namespace velto::core::prompt
