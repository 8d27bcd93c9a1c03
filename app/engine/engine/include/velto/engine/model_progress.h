// What a model load goes through (resolving, downloading, preparing, ready or
// failed), the failure values, and the texts shown for them.
#pragma once

#include "velto/engine/byte_format.h"
#include "velto/engine/clock.h"
#include "velto/engine/transfer_estimator.h"
#include "velto/platform/error.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace velto::engine {

struct ModelLoadError {
    enum class Kind { diskFull, unknown, offline, rateLimited, corruptArtifact, cancelled };
    Kind kind = Kind::unknown;
    std::int64_t neededBytes = 0;  // diskFull only
    std::string message;  // unknown only

    static ModelLoadError diskFull(std::int64_t neededBytes) { return {Kind::diskFull, neededBytes, {}}; }
    static ModelLoadError unknown(std::string message) { return {Kind::unknown, 0, std::move(message)}; }
    static ModelLoadError offline() { return {Kind::offline, 0, {}}; }
    static ModelLoadError rateLimited() { return {Kind::rateLimited, 0, {}}; }
    static ModelLoadError corruptArtifact() { return {Kind::corruptArtifact, 0, {}}; }
    static ModelLoadError cancelled() { return {Kind::cancelled, 0, {}}; }

    static ModelLoadError classify(const platform::Error& error);
    // Any thrown value: platform exceptions by their error, others by what().
    static ModelLoadError classify(std::exception_ptr error);

    // The sentence shown to the user.
    std::string text() const;

    bool operator==(const ModelLoadError&) const = default;
};

struct ModelPhase {
    enum class Kind { idle, resolving, downloading, preparing, ready, failed };
    Kind kind = Kind::idle;
    std::optional<ModelLoadError> error;  // failed only

    static ModelPhase idle() { return {Kind::idle, {}}; }
    static ModelPhase resolving() { return {Kind::resolving, {}}; }
    static ModelPhase downloading() { return {Kind::downloading, {}}; }
    static ModelPhase preparing() { return {Kind::preparing, {}}; }
    static ModelPhase ready() { return {Kind::ready, {}}; }
    static ModelPhase failed(ModelLoadError e) { return {Kind::failed, std::move(e)}; }

    bool operator==(const ModelPhase&) const = default;
};

struct ModelProgress {
    ModelPhase phase;
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    bool totalIsExact = false;
    std::optional<double> bytesPerSecond;
    std::optional<double> secondsRemaining;  // 1 to 86,400 when present
    std::optional<std::string> preparingDetail;
    std::optional<std::int64_t> preparingIndex;
    std::optional<std::int64_t> preparingCount;
    WallTime phaseStartedAt{};

    double fraction() const;
    std::string phaseLabel() const;
    std::optional<std::string> detailText() const;

    // The whole percent of a fraction, cut down: 0.29 reads 29 although
    // 0.29 × 100 is a hair below 29 in binary; nothing below 0.
    static int wholePercent(double fraction);
    static std::string shortDuration(double seconds);
    static const ByteCountFormatter& byteFormatter() { return ByteCountFormatter::fixed(); }

    bool operator==(const ModelProgress&) const = default;
};

struct ModelLoadEvent {
    enum class Kind { resolving, bytes, preparing };
    Kind kind = Kind::resolving;
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::optional<std::string> detail;
    std::optional<std::int64_t> index;
    std::optional<std::int64_t> count;

    static ModelLoadEvent resolving() { return {}; }
    static ModelLoadEvent bytes(std::int64_t completed, std::int64_t total) {
        return {Kind::bytes, completed, total, {}, {}, {}};
    }
    static ModelLoadEvent preparing(std::optional<std::string> detail = {}, std::optional<std::int64_t> index = {},
                                    std::optional<std::int64_t> count = {}) {
        return {Kind::preparing, 0, 0, std::move(detail), index, count};
    }
};

// Folds load events and disk samples into a progress value. Main thread only.
struct ModelProgressReducer {
    TransferEstimator estimator;
    bool wantsDiskSampling = true;

    void reduce(const ModelLoadEvent& event, ModelProgress& progress, Now now);
    void diskSample(std::int64_t bytes, ModelProgress& progress, Now now);

private:
    void applyEstimate(ModelProgress& progress) const;
};

}  // namespace velto::engine
