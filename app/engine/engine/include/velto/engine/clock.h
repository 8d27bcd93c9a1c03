// One injectable source of time and one main-thread scheduler for every timed
// behaviour of the app, so that tests can run timers without sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velto::engine {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A moment read from both clocks: dates for display and equality, monotonic
// time for rates and intervals (a wall-clock step must not disturb those).
struct Now {
    WallTime wall{};
    MonoTime mono{};
    bool operator==(const Now&) const = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime wallNow() const = 0;
    virtual MonoTime monotonicNow() const = 0;
    Now now() const { return {wallNow(), monotonicNow()}; }

    // The process-wide system clock.
    static Clock& system();
};

// Whole milliseconds: Qt's date precision.
inline std::int64_t toMSecsSinceEpoch(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline WallTime fromMSecsSinceEpoch(std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

// Runs callbacks later on the main thread; call it on the main thread only.
// Ids are never reused.
class Scheduler {
public:
    using TaskId = std::uint64_t;
    virtual ~Scheduler() = default;
    virtual const Clock& clock() const = 0;
    virtual TaskId after(Duration delay, std::function<void()> task) = 0;
    virtual void cancel(TaskId id) = 0;

    // Qt timers on the main thread with the system clock.
    static Scheduler& main();
};

// A clock and scheduler that only move when told to: tests call advance(),
// which runs every task that falls due, in order of due time.
class ManualScheduler final : public Scheduler, private Clock {
public:
    ManualScheduler();
    const Clock& clock() const override { return *this; }
    TaskId after(Duration delay, std::function<void()> task) override;
    void cancel(TaskId id) override;

    void advance(Duration by);
    std::size_t pendingCount() const { return tasks_.size(); }
    // Delay from now to the earliest pending task, or a negative value if none.
    Duration nextDelay() const;

    WallTime wallNow() const override { return wall_; }
    MonoTime monotonicNow() const override { return mono_; }
    void stepWallClock(Duration by) { wall_ += by; }
    void setWallClock(WallTime when) { wall_ = when; }

private:
    struct Pending {
        MonoTime due;
        std::function<void()> task;
    };
    WallTime wall_;
    MonoTime mono_;
    TaskId nextId_ = 1;
    std::map<TaskId, Pending> tasks_;
};

}  // namespace velto::engine
