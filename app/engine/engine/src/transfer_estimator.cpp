#include "velto/engine/transfer_estimator.h"

#include "velto/engine/model_cache.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace velto::engine {

void TransferEstimator::record(std::int64_t completed, MonoTime now) {
    const std::int64_t c = std::max(completed, completedBytes);
    if (!lastSampleAt) {
        completedBytes = c;
        lastSampleAt = now;
        return;
    }
    const double dt = std::chrono::duration<double>(now - *lastSampleAt).count();
    if (minimumSampleInterval > dt) return;
    const double instant = static_cast<double>(c - completedBytes) / dt;
    bytesPerSecond = bytesPerSecond ? *bytesPerSecond + alpha * (instant - *bytesPerSecond) : instant;
    completedBytes = c;
    lastSampleAt = now;
}

std::optional<double> TransferEstimator::secondsRemaining(std::int64_t total) const {
    if (!bytesPerSecond || stalledRateFloor > *bytesPerSecond) return std::nullopt;
    const std::int64_t remaining = total - completedBytes;
    if (remaining < 1) return std::nullopt;
    return std::clamp(static_cast<double>(remaining) / *bytesPerSecond, 1.0, 86'400.0);
}

DiskProgressSampler::DiskProgressSampler(std::filesystem::path directory, std::function<void(std::int64_t)> onSample,
                                         Scheduler& scheduler, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), onSample_(std::move(onSample)), scheduler_(scheduler) {}

DiskProgressSampler::~DiskProgressSampler() { stop(); }

void DiskProgressSampler::start() {
    if (running_) return;
    running_ = true;
    ++round_;
    measure();
}

void DiskProgressSampler::stop() {
    if (!running_) return;
    running_ = false;
    ++round_;
    if (pending_) scheduler_.cancel(*pending_);
    pending_.reset();
}

void DiskProgressSampler::measure() {
    pending_.reset();
    QPointer<DiskProgressSampler> self(this);
    const std::uint64_t round = round_;
    auto directory = directory_;
    QThreadPool::globalInstance()->start(
        [self, round, directory = std::move(directory)] {
            auto size = allocatedSize(directory);
            // Delivered through the application object, which outlives every
            // sampler; the QPointer then drops a result for a destroyed one.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, round, size] {
                    if (self) self->finished(round, size);
                },
                Qt::QueuedConnection);
        },
        0);
}

void DiskProgressSampler::finished(std::uint64_t round, std::optional<std::int64_t> size) {
    if (!running_ || round != round_) return;
    if (size && onSample_) onSample_(*size);
    if (!running_ || round != round_) return;  // onSample may have stopped us
    pending_ = scheduler_.after(interval, [this, round] {
        if (running_ && round == round_) measure();
    });
}

}  // namespace velto::engine
