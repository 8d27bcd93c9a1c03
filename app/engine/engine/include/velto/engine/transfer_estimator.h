// Download rate and time left from cumulative byte counts, and the periodic
// measurement of a download folder on disk.
#pragma once

#include "velto/engine/clock.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velto::engine {

struct TransferEstimator {
    double alpha = 0.3;
    double minimumSampleInterval = 0.25;  // seconds
    double stalledRateFloor = 65'536;  // bytes per second
    std::int64_t completedBytes = 0;
    std::optional<double> bytesPerSecond;
    // Monotonic, so a wall-clock step cannot freeze the rate.
    std::optional<MonoTime> lastSampleAt;

    void record(std::int64_t completed, MonoTime now);
    std::optional<double> secondsRemaining(std::int64_t total) const;

    bool operator==(const TransferEstimator&) const = default;
};

// Measures `allocatedSize(directory)` at once and then 0.5 s after each
// measurement ends, until stopped or destroyed. The walk runs on a worker
// thread; `onSample` runs on the thread that owns the sampler (the main thread).
class DiskProgressSampler : public QObject {
    Q_OBJECT
public:
    DiskProgressSampler(std::filesystem::path directory, std::function<void(std::int64_t)> onSample,
                        Scheduler& scheduler = Scheduler::main(), QObject* parent = nullptr);
    ~DiskProgressSampler() override;

    void start();
    void stop();
    bool isRunning() const { return running_; }

    const std::filesystem::path& directory() const { return directory_; }
    static constexpr Duration interval = std::chrono::milliseconds(500);

private:
    void measure();
    void finished(std::uint64_t round, std::optional<std::int64_t> size);

    std::filesystem::path directory_;
    std::function<void(std::int64_t)> onSample_;
    Scheduler& scheduler_;
    bool running_ = false;
    // Bumped by every start and stop; a result of another round is dropped.
    std::uint64_t round_ = 0;
    std::optional<Scheduler::TaskId> pending_;
};

}  // namespace velto::engine
