#include "velto/engine/clock.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

namespace velto::engine {

namespace {

class SystemClock final : public Clock {
public:
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonicNow() const override { return std::chrono::steady_clock::now(); }
};

class QtScheduler final : public Scheduler {
public:
    const Clock& clock() const override { return Clock::system(); }

    TaskId after(Duration delay, std::function<void()> task) override {
        const TaskId id = nextId_++;
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, task = std::move(task)] {
            timers_.remove(id);
            timer->deleteLater();
            task();
        });
        timers_.insert(id, timer);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
        timer->start(ms);
        return id;
    }

    void cancel(TaskId id) override {
        if (auto timer = timers_.take(id)) {
            timer->stop();
            timer->deleteLater();
        }
    }

private:
    TaskId nextId_ = 1;
    QHash<TaskId, QPointer<QTimer>> timers_;
};

}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Scheduler& Scheduler::main() {
    static QtScheduler scheduler;
    return scheduler;
}

ManualScheduler::ManualScheduler()
    : wall_(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))),
      mono_(std::chrono::steady_clock::time_point(std::chrono::seconds(1000))) {}

Scheduler::TaskId ManualScheduler::after(Duration delay, std::function<void()> task) {
    const TaskId id = nextId_++;
    tasks_.emplace(id, Pending{mono_ + delay, std::move(task)});
    return id;
}

void ManualScheduler::cancel(TaskId id) { tasks_.erase(id); }

Duration ManualScheduler::nextDelay() const {
    if (tasks_.empty()) return Duration(-1);
    MonoTime earliest = MonoTime::max();
    for (const auto& [id, p] : tasks_) earliest = std::min(earliest, p.due);
    return earliest - mono_;
}

void ManualScheduler::advance(Duration by) {
    const MonoTime target = mono_ + by;
    for (;;) {
        auto next = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it)
            if (it->second.due <= target && (next == tasks_.end() || it->second.due < next->second.due)) next = it;
        if (next == tasks_.end()) break;
        const Duration step = next->second.due - mono_;
        if (step > Duration::zero()) {
            mono_ += step;
            wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
        }
        auto task = std::move(next->second.task);
        tasks_.erase(next);
        task();
    }
    const Duration rest = target - mono_;
    mono_ = target;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(rest);
}

}  // namespace velto::engine
