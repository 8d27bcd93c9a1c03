// What the settings benches stand in for: no update feed, no model to switch
// to and no settings file, so only the windows' own work is timed; and the
// benches' shared timing steps.
#pragma once

#include "../no_defaults.h"
#include "settings/models_source.h"
#include "user_defaults.h"
#include "velto/update/update.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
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

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double msOf(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Rounds from VELTO_BENCH_ROUNDS, else the bench's own count.
inline int benchRounds(int fallback) {
    return qEnvironmentVariableIsSet("VELTO_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("VELTO_BENCH_ROUNDS")
                                                           : fallback;
}

// The report on standard output, and into the file the first argument names.
inline void publish(const QByteArray& doc, int argc, char** argv) {
    std::fwrite(doc.constData(), 1, std::size_t(doc.size()), stdout);
    if (argc > 1) {
        QFile out(QString::fromLocal8Bit(argv[1]));
        if (out.open(QIODevice::WriteOnly)) out.write(doc);
    }
}

}  // namespace velto::ui::bench
