// The idle status line computed from model progress, and the short reasons
// shown for a failed model load.
#pragma once

#include "velto/engine/hotkeys.h"
#include "velto/engine/model_progress.h"
#include "velto/engine/text_inserter.h"

#include <QString>

#include <optional>

namespace velto::ui {

QString loadErrorReason(const engine::ModelLoadError& error);

// "Speech model failed: " and the reason when the speech model's last load
// failed; nothing in any other phase.
std::optional<QString> sttFailureText(const engine::ModelProgress& stt);

QString idleStatusText(const engine::ModelProgress& stt, const engine::ModelProgress& llm,
                       const std::optional<engine::ModelProgress>& llmSwitch, engine::HotkeyKey hotkey);

// The text was left on the clipboard; the notice names the key that pastes it.
QString copyOnlyMessage(engine::PasteKey key = engine::PasteKey::ctrlV);

}  // namespace velto::ui
