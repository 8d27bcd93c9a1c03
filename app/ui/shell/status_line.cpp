#include "shell/status_line.h"

namespace velto::ui {

using engine::ModelLoadError;
using engine::ModelPhase;

namespace {
bool inFlight(ModelPhase::Kind k) {
    return k == ModelPhase::Kind::resolving || k == ModelPhase::Kind::downloading || k == ModelPhase::Kind::preparing;
}
QString reasonOf(const ModelPhase& phase) { return loadErrorReason(phase.error.value_or(ModelLoadError::unknown({}))); }
}  // namespace

QString loadErrorReason(const ModelLoadError& error) {
    switch (error.kind) {
    case ModelLoadError::Kind::diskFull: return QStringLiteral("Not enough disk space");
    case ModelLoadError::Kind::unknown: return QStringLiteral("Something went wrong");
    case ModelLoadError::Kind::offline: return QStringLiteral("You're offline");
    case ModelLoadError::Kind::rateLimited: return QStringLiteral("Hugging Face is rate-limiting us");
    case ModelLoadError::Kind::corruptArtifact: return QStringLiteral("The download was damaged");
    case ModelLoadError::Kind::cancelled: return QStringLiteral("Cancelled");
    }
    return QStringLiteral("Something went wrong");
}

std::optional<QString> sttFailureText(const engine::ModelProgress& stt) {
    if (stt.phase.kind != ModelPhase::Kind::failed) return std::nullopt;
    return QStringLiteral("Speech model failed: ") + reasonOf(stt.phase);
}

QString idleStatusText(const engine::ModelProgress& stt, const engine::ModelProgress& llm,
                       const std::optional<engine::ModelProgress>& llmSwitch, engine::HotkeyKey hotkey) {
    switch (stt.phase.kind) {
    case ModelPhase::Kind::failed: return *sttFailureText(stt);
    case ModelPhase::Kind::ready: break;
    default: return QStringLiteral("Loading models…");
    }
    switch (llm.phase.kind) {
    case ModelPhase::Kind::ready:
        if (llmSwitch && inFlight(llmSwitch->phase.kind))
            return QStringLiteral("Ready — downloading the new cleanup model in the background.");
        return QStringLiteral("Ready — ") +
               QString::fromUtf8(engine::label(hotkey).data(), qsizetype(engine::label(hotkey).size())) +
               QStringLiteral(" to dictate.");
    case ModelPhase::Kind::failed:
        return QStringLiteral("Ready — cleanup unavailable (") + reasonOf(llm.phase).toLower() + QStringLiteral(").");
    default: return QStringLiteral("Ready (cleanup model loading…)");
    }
}

QString copyOnlyMessage(engine::PasteKey key) {
    switch (key) {
    case engine::PasteKey::ctrlShiftV: return QStringLiteral("Copied — press Ctrl+Shift+V to insert.");
    case engine::PasteKey::shiftInsert: return QStringLiteral("Copied — press Shift+Insert to insert.");
    case engine::PasteKey::ctrlV: break;
    }
    return QStringLiteral("Copied — press Ctrl+V to insert.");
}

}  // namespace velto::ui
