#include "velto/dictation/serial_queue.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace velto::engine {

struct SerialQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    // Ordered by due time, then by arrival.
    std::map<std::pair<MonoTime, std::uint64_t>, std::function<void()>> tasks;
    std::uint64_t nextSeq = 0;
    bool stopping = false;

    void run() {
        std::unique_lock guard(lock);
        while (!stopping) {
            if (tasks.empty()) {
                wake.wait(guard);
                continue;
            }
            const auto due = tasks.begin()->first.first;
            if (due > Clock::system().monotonicNow()) {
                wake.wait_until(guard, due);
                continue;
            }
            auto task = std::move(tasks.begin()->second);
            tasks.erase(tasks.begin());
            guard.unlock();
            task();
            task = nullptr;  // captures die here, outside the lock
            guard.lock();
        }
    }

    void add(MonoTime due, std::function<void()> task) {
        {
            std::lock_guard guard(lock);
            if (stopping) return;
            tasks.emplace(std::pair(due, nextSeq++), std::move(task));
        }
        wake.notify_one();
    }
};

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), state_(std::make_shared<State>()) {
    std::thread([state = state_] { state->run(); }).detach();
}

SerialQueue::~SerialQueue() {
    std::map<std::pair<MonoTime, std::uint64_t>, std::function<void()>> dropped;
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
        dropped.swap(state_->tasks);
    }
    state_->wake.notify_one();
}

void SerialQueue::async(std::function<void()> task) { state_->add(Clock::system().monotonicNow(), std::move(task)); }

void SerialQueue::asyncAfter(Duration delay, std::function<void()> task) {
    state_->add(Clock::system().monotonicNow() + delay, std::move(task));
}

}  // namespace velto::engine
