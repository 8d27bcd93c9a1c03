#include "settings/models_source.h"

#include "velto/models/model_manager.h"

#include <utility>

namespace velto::ui {

bool ModelSwitch::failedCancelled() const {
    return failed() && progress.phase.error && progress.phase.error->kind == engine::ModelLoadError::Kind::cancelled;
}

ManagerModelsSource::ManagerModelsSource(engine::ModelManager& manager, std::filesystem::path speechFolder,
                                         TierChoice recommended, QObject* parent)
    : ModelsSource(parent), manager_(manager), recommended_(recommended), storage_(std::move(speechFolder)) {
    connect(&manager_, &engine::ModelManager::llmSwitchChanged, this, &ModelsSource::switchChanged);
}

std::string ManagerModelsSource::activeLlmId() const { return manager_.activeLlmId(); }

std::optional<ModelSwitch> ManagerModelsSource::llmSwitch() const {
    const auto& s = manager_.llmSwitch();
    if (!s) return std::nullopt;
    return ModelSwitch{s->targetModelId, s->progress};
}

void ManagerModelsSource::retrySwitch() { manager_.retrySwitch(); }

void ManagerModelsSource::cancelSwitch() { manager_.cancelSwitch(); }

}  // namespace velto::ui
