// The one clock and main-thread scheduler that every timed behaviour of the
// app goes through, so tests can drive time by hand instead of sleeping.
#pragma once

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velto::clock {

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time (dates, day keys).
    virtual QDateTime now() const = 0;
    // Seconds on a continuous clock that never jumps (durations, animation).
    virtual double monotonic() const = 0;
};

// Runs tasks later on the main thread. Ids are never reused; cancelling an
// unknown or finished id does nothing.
class Scheduler {
public:
    using TaskId = std::uint64_t;
    virtual ~Scheduler() = default;
    virtual TaskId after(double seconds, std::function<void()> task) = 0;
    // Runs `task` every `seconds` until cancelled.
    virtual TaskId every(double seconds, std::function<void()> task) = 0;
    virtual void cancel(TaskId id) = 0;
    virtual bool isActive(TaskId id) const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    double monotonic() const override;
};

// QTimer-backed; must be created and used on the main thread.
class QtScheduler final : public QObject, public Scheduler {
public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;
    TaskId after(double seconds, std::function<void()> task) override;
    TaskId every(double seconds, std::function<void()> task) override;
    void cancel(TaskId id) override;
    bool isActive(TaskId id) const override;

private:
    TaskId start(double seconds, bool repeat, std::function<void()> task);
    struct Entry;
    std::map<TaskId, std::unique_ptr<Entry>> timers_;
    TaskId next_ = 1;
};

// The process-wide production clock and scheduler.
Clock& systemClock();
Scheduler& mainScheduler();

// Hand-driven time for tests: `advance` moves both clocks and runs every task
// that falls due, in due order (ties in scheduling order).
class ManualTime final : public Clock, public Scheduler {
public:
    explicit ManualTime(QDateTime start = QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
    QDateTime now() const override;
    double monotonic() const override { return t_; }
    TaskId after(double seconds, std::function<void()> task) override;
    TaskId every(double seconds, std::function<void()> task) override;
    void cancel(TaskId id) override;
    bool isActive(TaskId id) const override;

    void advance(double seconds);
    // Moves the wall clock alone (a clock change, a time-zone change, resume).
    void setWallClock(const QDateTime& when);
    std::size_t pendingCount() const { return tasks_.size(); }

private:
    struct Task {
        double due;
        double interval;  // 0 for one-shot
        std::function<void()> fn;
    };
    QDateTime wallStart_;
    double wallOffset_ = 0;
    double t_ = 0;
    std::map<TaskId, Task> tasks_;
    TaskId next_ = 1;
};

// Announces a new local day: a timer armed for the next local midnight and
// a check every minute that catches suspend, clock and time-zone changes.
class DayChangeNotifier : public QObject {
    Q_OBJECT
public:
    DayChangeNotifier(Clock& clock, Scheduler& scheduler, QObject* parent = nullptr);
    ~DayChangeNotifier() override;
    QDate currentDay() const { return day_; }
    // Re-reads the day now; emits dayChanged when it moved.
    void check();

signals:
    void dayChanged(QDate day);

private:
    void armMidnight();
    Clock& clock_;
    Scheduler& scheduler_;
    QDate day_;
    Scheduler::TaskId midnight_ = 0;
    Scheduler::TaskId poll_ = 0;
};

}  // namespace velto::clock
