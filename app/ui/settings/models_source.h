// What the Models pane asks of the model manager and of the disk: the
// clean-up model in use, the background switch with its progress, retrying
// or abandoning that switch, the tier for this machine's memory, and the
// storage list. Production puts the engine's ModelManager and a
// ModelStorage behind it; tests put a fake. The pane never sees the
// manager's own state (its generation counter, its samplers). Main thread
// only.
#pragma once

#include "settings_document.h"
#include "velto/engine/model_progress.h"
#include "velto/models/model_storage.h"

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>

namespace velto::engine {
class ModelManager;
}

namespace velto::ui {

// A background switch of the clean-up model, in flight or failed.
struct ModelSwitch {
    std::string targetModelId;
    engine::ModelProgress progress;

    bool failed() const { return progress.phase.kind == engine::ModelPhase::Kind::failed; }
    // Failed because the load was cancelled: there is nothing to retry.
    bool failedCancelled() const;
    bool operator==(const ModelSwitch&) const = default;
};

class ModelsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The repository id of the clean-up model in use or being loaded.
    virtual std::string activeLlmId() const = 0;
    // None when no switch is in flight or failed.
    virtual std::optional<ModelSwitch> llmSwitch() const = 0;
    // Starts a failed switch again towards the same model.
    virtual void retrySwitch() = 0;
    // Abandons the switch: its download stops (the files it fetched stay for
    // a later resume), it can no longer install its model, its disk sampling
    // stops and llmSwitch() empties.
    virtual void cancelSwitch() = 0;
    // The tier recommended for this machine's memory (the picker's badge).
    virtual TierChoice recommendedTier() const = 0;
    virtual engine::ModelStorage& storage() = 0;

signals:
    // The switch began, progressed, failed, ended or was abandoned.
    void switchChanged();
};

// The engine's model manager and the models on disk behind ModelsSource.
class ManagerModelsSource final : public ModelsSource {
    Q_OBJECT
public:
    // speechFolder: the recogniser's own model folder.
    ManagerModelsSource(engine::ModelManager& manager, std::filesystem::path speechFolder, TierChoice recommended,
                        QObject* parent = nullptr);
    std::string activeLlmId() const override;
    std::optional<ModelSwitch> llmSwitch() const override;
    void retrySwitch() override;
    void cancelSwitch() override;
    TierChoice recommendedTier() const override { return recommended_; }
    engine::ModelStorage& storage() override { return storage_; }

private:
    engine::ModelManager& manager_;
    TierChoice recommended_;
    engine::ModelStorage storage_;
};

}  // namespace velto::ui
