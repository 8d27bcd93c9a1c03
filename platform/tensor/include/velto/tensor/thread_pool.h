// A fixed pool of worker threads for data-parallel kernels. The calling
// thread takes part in every job; workers spin briefly between jobs (kernels
// come in quick succession during generation) and then sleep.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velto::tensor {

// The CPUs the calling thread may run on (its affinity: a taskset, a
// container's CPU set), at least 1; the machine's count where that is unknown.
std::size_t usable_cpus();

class ThreadPool {
public:
    // threads = total participants including the caller; 0 = usable_cpus().
    explicit ThreadPool(std::size_t threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t size() const { return workers_.size() + 1; }

    // Runs fn(task, participant) for every task in [0, tasks), handing tasks
    // out dynamically; participant < size(). Jobs from different callers run
    // one after another; a call from inside a job runs inline on that thread.
    // fn must not throw.
    template <class F>
    void run(std::size_t tasks, F&& fn) {
        run_impl(tasks, &fn, [](void* ctx, std::size_t task, std::size_t who) { (*static_cast<F*>(ctx))(task, who); });
    }

    // Splits [0, n) into contiguous ranges of at least `grain` items and runs
    // fn(begin, end) on each.
    template <class F>
    void parallel_for(std::size_t n, std::size_t grain, F&& fn) {
        if (n == 0) return;
        if (grain == 0) grain = 1;
        std::size_t chunks = std::min((n + grain - 1) / grain, size() * 4);
        if (chunks == 0) chunks = 1;
        const std::size_t step = (n + chunks - 1) / chunks;
        chunks = (n + step - 1) / step;
        run(chunks, [&](std::size_t c, std::size_t) { fn(c * step, std::min(n, (c + 1) * step)); });
    }

private:
    using Thunk = void (*)(void*, std::size_t, std::size_t);
    void run_impl(std::size_t tasks, void* ctx, Thunk thunk);
    void worker(std::size_t who);
    void drain(std::uint64_t job, std::size_t who);

    std::vector<std::thread> workers_;
    std::mutex job_mutex_;
    // What idle workers watch sits apart from the counters every task
    // updates, so claims and completions do not disturb the spinning.
    alignas(64) std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> sleepers_{0};  // workers blocked in wait(); wake only when some are
    std::atomic<void*> ctx_{nullptr};
    std::atomic<Thunk> thunk_{nullptr};
    // Claims: job number (high 24 bits), task count and next task (20 bits
    // each). A worker that wakes late can only claim tasks of the job it saw,
    // so a job never waits for workers that have no CPU at the moment.
    alignas(64) std::atomic<std::uint64_t> claim_{0};
    alignas(64) std::atomic<std::size_t> done_{0};
};

}  // namespace velto::tensor
