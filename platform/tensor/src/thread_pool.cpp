#include "velto/tensor/thread_pool.h"

#include <algorithm>
#include <chrono>

#if defined(__linux__)
#include <sched.h>
#endif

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
constexpr int kSpinsPerYield = 64;
}  // namespace

std::size_t usable_cpus() {
#if defined(__linux__)
    // A set large enough for any machine: the fixed cpu_set_t holds 1024 CPUs only.
    constexpr int kMaxCpus = 8192;
    cpu_set_t* set = CPU_ALLOC(kMaxCpus);
    if (set) {
        const std::size_t bytes = CPU_ALLOC_SIZE(kMaxCpus);
        const int n = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(std::size_t threads) {
    if (threads == 0) threads = usable_cpus();
    workers_.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) workers_.emplace_back([this, i] { worker(i); });
}

ThreadPool::~ThreadPool() {
    stop_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (auto& t : workers_) t.join();
}

namespace {
constexpr std::uint64_t kField = (1u << 20) - 1;  // tasks per job handed out in one go
constexpr std::uint64_t kJobMask = (1u << 24) - 1;
inline std::uint64_t pack(std::uint64_t job, std::uint64_t tasks, std::uint64_t next) {
    return ((job & kJobMask) << 40) | (tasks << 20) | next;
}
}  // namespace

void ThreadPool::drain(std::uint64_t job, std::size_t who) {
    const ThreadPool* outer = t_inside;
    t_inside = this;
    void* ctx = ctx_.load(std::memory_order_acquire);
    Thunk thunk = thunk_.load(std::memory_order_acquire);
    std::uint64_t c = claim_.load(std::memory_order_acquire);
    std::size_t ran = 0;
    for (;;) {
        const std::uint64_t tasks = (c >> 20) & kField, next = c & kField;
        if ((c >> 40) != (job & kJobMask) || next >= tasks) break;
        if (!claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) continue;
        thunk(ctx, std::size_t(next), who);
        ++ran;
        c = claim_.load(std::memory_order_acquire);
    }
    // One update per participant rather than per task: the caller waits for
    // the count of every task, so nothing is reported before it is done.
    if (ran) done_.fetch_add(ran, std::memory_order_release);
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
                if (++spins % kSpinsPerYield == 0) std::this_thread::yield();
                if (spins % 256 == 0 && std::chrono::steady_clock::now() > until) {
                    sleepers_.fetch_add(1);
                    generation_.wait(seen);
                    sleepers_.fetch_sub(1);
                }
            }
        }
        seen = g;
        if (stop_.load()) return;
        drain(g, who);
    }
}

void ThreadPool::run_impl(std::size_t tasks, void* ctx, Thunk thunk) {
    if (tasks == 0) return;
    if (t_inside == this || workers_.empty() || tasks == 1) {
        for (std::size_t t = 0; t < tasks; ++t) thunk(ctx, t, 0);
        return;
    }
    std::lock_guard lock(job_mutex_);
    for (std::size_t first = 0; first < tasks; first += kField) {
        // Jobs larger than one claim word are run as consecutive jobs.
        const std::size_t n = std::min<std::size_t>(kField, tasks - first);
        struct Offset {
            void* ctx;
            Thunk thunk;
            std::size_t first;
        } off{ctx, thunk, first};
        Thunk shifted = [](void* p, std::size_t t, std::size_t who) {
            auto* o = static_cast<Offset*>(p);
            o->thunk(o->ctx, o->first + t, who);
        };
        const std::uint64_t job = generation_.load(std::memory_order_relaxed) + 1;
        ctx_.store(first == 0 ? ctx : &off, std::memory_order_relaxed);
        thunk_.store(first == 0 ? thunk : shifted, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        claim_.store(pack(job, n, 0), std::memory_order_release);
        generation_.store(job);
        if (sleepers_.load() > 0) generation_.notify_all();
        drain(job, 0);
        // A participant still running a task may have lost its CPU on a busy
        // machine: give ours up now and then instead of spinning it away.
        for (int spins = 1; done_.load(std::memory_order_acquire) != n; ++spins) {
            VELTO_PAUSE();
            if (spins % kSpinsPerYield == 0) std::this_thread::yield();
        }
    }
}

}  // namespace velto::tensor
