// What the settings benches stand in for: no update feed and no model to
// switch to, so only the windows' own work is timed.
#pragma once

#include "settings/models_source.h"
#include "velto/update/update.h"

#include <optional>
#include <string>
#include <vector>

namespace velto::ui::bench {

class NoFeed final : public update::UpdateFramework {
public:
    void setDelegate(update::UpdateDelegate*) override {}
    void start() override {}
    std::optional<QDateTime> lastCheckDate() const override { return std::nullopt; }
    void probe() override {}
    bool canCheck() const override { return false; }
    void check() override {}
};

class NoModels final : public ModelsSource {
public:
    std::string activeLlmId() const override { return "mlx-community/Qwen3-4B-4bit"; }
    std::optional<ModelSwitch> llmSwitch() const override { return std::nullopt; }
    void retrySwitch() override {}
    void cancelSwitch() override {}
    TierChoice recommendedTier() const override { return TierChoice::medium; }
    engine::ModelStorage& storage() override { return storage_; }

private:
    engine::ModelStorage storage_{{}, [] { return std::vector<engine::DownloadedModel>{}; }};
};

}  // namespace velto::ui::bench
