#include "velto/tensor/thread_pool.h"

#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELTO_PAUSE() _mm_pause()
#else
#define VELTO_PAUSE() ((void)0)
#endif

namespace velto::tensor {

namespace {
thread_local const ThreadPool* t_inside = nullptr;
constexpr auto spin_time = std::chrono::microseconds(200);
}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this, i] { worker(i); });
}

ThreadPool::~ThreadPool() {
    stop_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::drain(std::size_t who) {
    const ThreadPool* outer = t_inside;
    t_inside = this;
    for (;;) {
        const std::size_t task = next_.fetch_add(1, std::memory_order_relaxed);
        if (task >= tasks_) break;
        thunk_(ctx_, task, who);
    }
    t_inside = outer;
}

void ThreadPool::worker(std::size_t who) {
    std::uint64_t seen = 0;
    for (;;) {
        std::uint64_t g = generation_.load(std::memory_order_acquire);
        if (g == seen) {
            const auto until = std::chrono::steady_clock::now() + spin_time;
            int spins = 0;
            while ((g = generation_.load(std::memory_order_acquire)) == seen) {
                VELTO_PAUSE();
                if (++spins % 256 == 0 && std::chrono::steady_clock::now() > until) {
                    generation_.wait(seen, std::memory_order_acquire);
                }
            }
        }
        seen = g;
        if (stop_.load()) return;
        // Check in, then make sure the job is still open: a worker that wakes
        // late skips it, so the caller never waits for a descheduled thread.
        pending_.fetch_add(1);
        if (open_.load() == g) drain(who);
        pending_.fetch_sub(1);
    }
}

void ThreadPool::run_impl(std::size_t tasks, void* ctx, Thunk thunk) {
    if (tasks == 0) return;
    if (t_inside == this || workers_.empty() || tasks == 1) {
        for (std::size_t t = 0; t < tasks; ++t) thunk(ctx, t, 0);
        return;
    }
    std::lock_guard lock(job_mutex_);
    tasks_ = tasks;
    ctx_ = ctx;
    thunk_ = thunk;
    next_.store(0, std::memory_order_relaxed);
    const std::uint64_t g = generation_.load() + 1;
    open_.store(g);
    generation_.store(g);
    generation_.notify_all();
    drain(0);
    // Close the job; workers checked in before this finish their tasks.
    open_.store(0);
    while (pending_.load() != 0) VELTO_PAUSE();
}

}  // namespace velto::tensor
