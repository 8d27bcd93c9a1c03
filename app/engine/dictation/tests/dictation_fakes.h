// A hand-driven dispatch queue with its own clock, for the preview and the
// controller tests.
#pragma once

#include "velto/dictation/serial_queue.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace velto::engine::testing {

// Tasks run only inside advance(), on the test's thread, in order of due time.
class ManualQueue final : public DispatchQueue, public Clock {
public:
    void async(std::function<void()> task) override { asyncAfter(Duration::zero(), std::move(task)); }
    void asyncAfter(Duration delay, std::function<void()> task) override {
        std::lock_guard g(m);
        tasks.emplace(std::pair(now + delay, seq++), std::move(task));
    }
    const Clock& clock() const override { return *this; }
    WallTime wallNow() const override { return WallTime(now.time_since_epoch()); }
    MonoTime monotonicNow() const override {
        std::lock_guard g(m);
        return now;
    }
    // Time passing inside a task (a slow recogniser).
    void spend(Duration d) {
        std::lock_guard g(m);
        now += d;
    }

    void advance(Duration by) {
        MonoTime until;
        {
            std::lock_guard g(m);
            until = now + by;
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard g(m);
                if (tasks.empty() || tasks.begin()->first.first > until) break;
                now = std::max(now, tasks.begin()->first.first);
                task = std::move(tasks.begin()->second);
                tasks.erase(tasks.begin());
            }
            task();
        }
        std::lock_guard g(m);
        now = std::max(now, until);
    }
    std::size_t pending() const {
        std::lock_guard g(m);
        return tasks.size();
    }

private:
    mutable std::mutex m;
    MonoTime now{};
    std::uint64_t seq = 0;
    std::map<std::pair<MonoTime, std::uint64_t>, std::function<void()>> tasks;
};

}  // namespace velto::engine::testing
