// A serial queue: one worker thread running tasks in FIFO order, with delayed
// tasks that run once due.
#pragma once

#include "velto/engine/clock.h"

#include <functional>
#include <memory>
#include <string>

namespace velto::engine {

// What the dictation work runs on; tests put a hand-driven queue behind it.
class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    virtual void async(std::function<void()> task) = 0;
    // Runs after `delay`; tasks due at the same moment keep their order.
    virtual void asyncAfter(Duration delay, std::function<void()> task) = 0;
    // The clock the delays are measured on.
    virtual const Clock& clock() const = 0;
};

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label);
    // Never joins: pending tasks are dropped and the worker leaves after the
    // task it is running. Safe from a task of this very queue, and it cannot
    // hang on a task that waits for the main thread.
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task) override;
    void asyncAfter(Duration delay, std::function<void()> task) override;
    const Clock& clock() const override { return Clock::system(); }
    const std::string& label() const { return label_; }

    struct State;

private:
    std::string label_;
    std::shared_ptr<State> state_;
};

}  // namespace velto::engine
