// What the machine can do at best: read bandwidth over a buffer far larger
// than the caches, the multiply-add peak of the instruction a kernel set's
// products use, and the clock, each with a given number of threads. The buffer lives in a child
// process, so the benchmark's peak resident memory does not count it.
#pragma once

#include <immintrin.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto::bench {

// Runs fn(thread) on `threads` threads at once and returns the wall time.
template <class Fn>
double timed_on_threads(std::size_t threads, Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back([&, t] { fn(t); });
    for (auto& th : pool) th.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

namespace detail {

// The sum of n words, four loads in flight.
inline std::uint64_t sum_64(const std::uint64_t* p, std::size_t n) {
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        s0 += p[i];
        s1 += p[i + 1];
        s2 += p[i + 2];
        s3 += p[i + 3];
    }
    return s0 + s1 + s2 + s3;
}

// Four named accumulators, not an array: GCC keeps an array of vectors on
// the stack, a store and a load a step, and the loop then measures those.
__attribute__((target("avx2"))) inline std::uint64_t sum_256(const std::uint64_t* p, std::size_t n) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    const auto* v = reinterpret_cast<const __m256i*>(p);
    for (std::size_t i = 0; i + 4 <= n / 4; i += 4) {
        s0 = _mm256_add_epi64(s0, _mm256_loadu_si256(v + i));
        s1 = _mm256_add_epi64(s1, _mm256_loadu_si256(v + i + 1));
        s2 = _mm256_add_epi64(s2, _mm256_loadu_si256(v + i + 2));
        s3 = _mm256_add_epi64(s3, _mm256_loadu_si256(v + i + 3));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                       _mm256_add_epi64(_mm256_add_epi64(s0, s1), _mm256_add_epi64(s2, s3)));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx512f"))) inline std::uint64_t sum_512(const std::uint64_t* p, std::size_t n) {
    __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0;
    for (std::size_t i = 0; i + 32 <= n; i += 32) {
        s0 = _mm512_add_epi64(s0, _mm512_loadu_si512(p + i));
        s1 = _mm512_add_epi64(s1, _mm512_loadu_si512(p + i + 8));
        s2 = _mm512_add_epi64(s2, _mm512_loadu_si512(p + i + 16));
        s3 = _mm512_add_epi64(s3, _mm512_loadu_si512(p + i + 24));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(_mm512_add_epi64(s0, s1), _mm512_add_epi64(s2, s3)));
    std::uint64_t total = 0;
    for (const std::uint64_t v : lanes) total += v;
    return total;
}

}  // namespace detail

// Read bandwidth over 1 GiB (far beyond the last-level cache), on request,
// with up to a given number of threads: a child process keeps the buffer and
// its threads (blocked while idle), so a reading takes a few passes and can
// be taken between parts of a run on a host whose bandwidth drifts. Made
// before the benchmark's big allocations, the child shares no pages that the
// benchmark then has to copy on its writes. Each pass is timed from the moment
// all threads are ready to the moment the last one is done, so a pass that
// lost its CPU on a busy machine does not count.
class BandwidthProbe {
public:
    // Returns once the buffer is in place. It is read with the widest loads
    // of the kernel set `kernels` names ("amx" and "avx512…": 64 bytes,
    // "avx2…": 32, others 8): narrower ones understate the limit at a few threads.
    BandwidthProbe(std::size_t max_threads, const std::string& kernels) {
        const auto named = [&](const char* prefix) { return kernels.rfind(prefix, 0) == 0; };
        const auto sum = named("avx512") || named("amx") ? detail::sum_512
                         : named("avx2")                 ? detail::sum_256
                                                         : detail::sum_64;
        int down[2], up[2];
        if (pipe(down) != 0) return;
        if (pipe(up) != 0) {
            close(down[0]);
            close(down[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(down[1]);
            close(up[0]);
            serve(max_threads, sum, down[0], up[1]);
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        char ready = 0;
        if (child_ < 0 || ::read(up[0], &ready, 1) != 1) {
            close(down[1]);
            close(up[0]);
            if (child_ > 0) waitpid(child_, nullptr, 0);
            child_ = -1;
            return;
        }
        to_child_ = down[1];
        from_child_ = up[0];
    }
    ~BandwidthProbe() {
        if (child_ <= 0) return;
        close(to_child_);  // the child's end-of-file: it leaves
        close(from_child_);
        waitpid(child_, nullptr, 0);
    }
    BandwidthProbe(const BandwidthProbe&) = delete;
    BandwidthProbe& operator=(const BandwidthProbe&) = delete;

    // GB/s with `threads` of them (at most max_threads), the best of `passes`;
    // 0 when the child failed.
    double read(std::size_t threads, int passes = 8) {
        const int request[2] = {passes, int(threads)};
        double gbs = 0;
        if (child_ <= 0 || write(to_child_, request, sizeof request) != sizeof request ||
            ::read(from_child_, &gbs, sizeof gbs) != sizeof gbs)
            return 0;
        return gbs;
    }

private:
    static void serve(std::size_t max_threads, std::uint64_t (*sum)(const std::uint64_t*, std::size_t), int requests,
                      int answers) {
        constexpr std::size_t n = (std::size_t(1) << 30) / sizeof(std::uint64_t);
        std::unique_ptr<std::uint64_t[]> buf(new std::uint64_t[n]);
        std::vector<std::uint64_t> sums(max_threads * 8);
        std::chrono::steady_clock::time_point stamp;
        std::vector<double> seconds;
        bool stop = false, ready = false;
        int request[2] = {0, 1};  // passes left, readers
        // The last to arrive at the start of a pass takes the next request
        // when none is left (answering the last one first) and stamps the
        // time; at the end of the pass, the time it took.
        std::barrier start(std::ptrdiff_t(max_threads), [&]() noexcept {
            if (request[0] == 0) {
                if (!ready) (void)!write(answers, "r", 1);
                ready = true;
                double best = 1e9;
                for (const double t : seconds) best = std::min(best, t);
                const double gbs = seconds.empty() ? 0 : double(n * sizeof(std::uint64_t)) / best / 1e9;
                if (!seconds.empty()) (void)!write(answers, &gbs, sizeof gbs);
                seconds.clear();
                stop = ::read(requests, request, sizeof request) != sizeof request || request[0] <= 0 ||
                       request[1] <= 0 || std::size_t(request[1]) > max_threads;
            }
            --request[0];
            stamp = std::chrono::steady_clock::now();
        });
        std::barrier finish(std::ptrdiff_t(max_threads), [&]() noexcept {
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - stamp).count());
        });
        const auto reader = [&](std::size_t t) {
            const auto slice = [&](std::size_t of) {
                return std::pair{n / of * t, t + 1 == of ? n : n / of * (t + 1)};
            };
            const auto [b0, e0] = slice(max_threads);
            for (std::size_t i = b0; i < e0; ++i) buf[i] = i;  // each slice's pages first touched by its reader
            for (;;) {
                start.arrive_and_wait();
                if (stop) return;
                if (t < std::size_t(request[1])) {
                    const auto [b, e] = slice(std::size_t(request[1]));
                    sums[t * 8] += sum(buf.get() + b, e - b);
                }
                finish.arrive_and_wait();
            }
        };
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < max_threads; ++t) pool.emplace_back(reader, t);
        reader(0);
        for (auto& th : pool) th.join();
        if (sums[0] == 42) (void)!write(answers, &sums[0], 1);  // keeps the sums alive
    }

    pid_t child_ = -1;
    int to_child_ = -1, from_child_ = -1;
};

namespace detail {

// The peaks run each instruction on kChains independent register chains, in
// inline assembly so the compiler can neither spill an accumulator nor copy
// one between registers: enough chains to cover the instruction's latency
// at two a cycle on every core we know (five cycles on Intel's, three or four
// on AMD's), few enough for the sixteen registers VEX can name.
constexpr std::size_t kChains = 12;
constexpr std::size_t kSteps = 20'000'000;

// `step` of each accumulator a0 … a11, then the loop's count down.
#define VELTO_PEAK_CHAINS(step)                                                                                \
    "1:\n\t" step("%[a0]") step("%[a1]") step("%[a2]") step("%[a3]") step("%[a4]") step("%[a5]") step("%[a6]") \
        step("%[a7]") step("%[a8]") step("%[a9]") step("%[a10]") step("%[a11]") "dec %[n]\n\tjnz 1b\n\t"
#define VELTO_PEAK_ACCUMULATORS(c)                                                                                  \
    [a0] c(a[0]), [a1] c(a[1]), [a2] c(a[2]), [a3] c(a[3]), [a4] c(a[4]), [a5] c(a[5]), [a6] c(a[6]), [a7] c(a[7]), \
        [a8] c(a[8]), [a9] c(a[9]), [a10] c(a[10]), [a11] c(a[11])

// Each step reads its accumulator and writes it back (maddubs: the bytes of
// its last result times b, as the prompt's kernel multiplies; dpbusd and FMA
// add to it). The values do not matter: integer products take the same time
// whatever they are, and the floats stay finite and normal.
#define VELTO_MADDUBS(a) "vpmaddubsw %[b], " a ", " a "\n\t"
#define VELTO_DPBUSD(a) "vpdpbusd %[b], %[b], " a "\n\t"
#define VELTO_VEX_DPBUSD(a) "%{vex%} vpdpbusd %[b], %[b], " a "\n\t"
#define VELTO_FMA(a) "vfmadd213ps %[c], %[b], " a "\n\t"

__attribute__((target("avx2"))) inline void maddubs_chains(std::size_t n) {
    __m256i a[kChains];
    for (auto& v : a) v = _mm256_set1_epi8(3);
    const __m256i b = _mm256_set1_epi8(-5);
    asm volatile(VELTO_PEAK_CHAINS(VELTO_MADDUBS) : VELTO_PEAK_ACCUMULATORS("+x"), [n] "+r"(n) : [b] "x"(b) : "cc");
}

__attribute__((target("avx2,avxvnni"))) inline void vex_dpbusd_chains(std::size_t n) {
    __m256i a[kChains];
    for (auto& v : a) v = _mm256_setzero_si256();
    const __m256i b = _mm256_set1_epi8(3);
    asm volatile(VELTO_PEAK_CHAINS(VELTO_VEX_DPBUSD) : VELTO_PEAK_ACCUMULATORS("+x"), [n] "+r"(n) : [b] "x"(b) : "cc");
}

__attribute__((target("avx512f,avx512bw"))) inline void maddubs512_chains(std::size_t n) {
    __m512i a[kChains];
    for (auto& v : a) v = _mm512_set1_epi8(3);
    const __m512i b = _mm512_set1_epi8(-5);
    asm volatile(VELTO_PEAK_CHAINS(VELTO_MADDUBS) : VELTO_PEAK_ACCUMULATORS("+v"), [n] "+r"(n) : [b] "v"(b) : "cc");
}

__attribute__((target("avx512f,avx512vnni"))) inline void dpbusd_chains(std::size_t n) {
    __m512i a[kChains];
    for (auto& v : a) v = _mm512_setzero_si512();
    const __m512i b = _mm512_set1_epi8(3);
    asm volatile(VELTO_PEAK_CHAINS(VELTO_DPBUSD) : VELTO_PEAK_ACCUMULATORS("+v"), [n] "+r"(n) : [b] "v"(b) : "cc");
}

// acc = acc × b + c converges to 1: finite and normal throughout.
__attribute__((target("avx2,fma"))) inline void fma_chains_256(std::size_t n) {
    __m256 a[kChains];
    for (auto& v : a) v = _mm256_setzero_ps();
    const __m256 b = _mm256_set1_ps(0.9999999f), c = _mm256_set1_ps(1e-7f);
    asm volatile(VELTO_PEAK_CHAINS(VELTO_FMA)
                 : VELTO_PEAK_ACCUMULATORS("+x"), [n] "+r"(n)
                 : [b] "x"(b), [c] "x"(c)
                 : "cc");
}

__attribute__((target("avx512f"))) inline void fma_chains_512(std::size_t n) {
    __m512 a[kChains];
    for (auto& v : a) v = _mm512_setzero_ps();
    const __m512 b = _mm512_set1_ps(0.9999999f), c = _mm512_set1_ps(1e-7f);
    asm volatile(VELTO_PEAK_CHAINS(VELTO_FMA)
                 : VELTO_PEAK_ACCUMULATORS("+v"), [n] "+r"(n)
                 : [b] "v"(b), [c] "v"(c)
                 : "cc");
}

// A chain of dependent register adds, one a cycle on every x86 core: the
// clock the threads run at. All twelve steps add to one register.
inline void add_chain(std::size_t n) {
    std::uint64_t a = 0;
    const std::uint64_t b = 1;
#define VELTO_ADD(unused) "add %[b], %[a]\n\t"
    asm volatile(VELTO_PEAK_CHAINS(VELTO_ADD) : [a] "+r"(a), [n] "+r"(n) : [b] "r"(b) : "cc");
#undef VELTO_ADD
}

#undef VELTO_MADDUBS
#undef VELTO_DPBUSD
#undef VELTO_VEX_DPBUSD
#undef VELTO_FMA
#undef VELTO_PEAK_ACCUMULATORS
#undef VELTO_PEAK_CHAINS

// An instruction's peak: the CPU features it needs, its chains, and the
// multiply-adds of one instruction.
struct Peak {
    const char* name;
    const char* instruction;
    bool (*present)();
    void (*chains)(std::size_t);
    double multiply_adds;
};

inline const Peak* find(std::span<const Peak> peaks, std::string_view name) {
    for (const Peak& p : peaks)
        if (name == p.name) return p.present() ? &p : nullptr;
    return nullptr;
}

// The byte products, by their byte_products_name().
inline const Peak* byte_peak(std::string_view products) {
    static const Peak peaks[] = {
        {"maddubs", "vpmaddubsw ymm", [] { return bool(__builtin_cpu_supports("avx2")); }, maddubs_chains, 32},
        {"avxvnni", "vpdpbusd ymm (VEX)",
         [] { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avxvnni"); }, vex_dpbusd_chains, 32},
        {"maddubs512", "vpmaddubsw zmm", [] { return bool(__builtin_cpu_supports("avx512bw")); }, maddubs512_chains,
         64},
        {"vnni", "vpdpbusd zmm", [] { return bool(__builtin_cpu_supports("avx512vnni")); }, dpbusd_chains, 64},
    };
    return find(peaks, products);
}

// The float products, by the kernel set they belong to.
inline const Peak* float_peak(std::string_view kernels) {
    static const Peak peaks[] = {
        {"avx2", "vfmadd ymm", [] { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); },
         fma_chains_256, 8},
        {"avx512", "vfmadd zmm", [] { return bool(__builtin_cpu_supports("avx512f")); }, fma_chains_512, 16},
    };
    return find(peaks, kernels);
}

// Seconds of CPU time the calling thread has used.
inline double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// GOP/s (two a multiply-add) of a peak on `threads` threads at once: the sum
// of each thread's rate in its own CPU time, so on a shared host the time a
// thread waits for a core does not lower the peak (the rates measured
// against it do count such waits: a busy host makes their shares read low).
inline double peak_gops(const Peak* p, std::size_t threads) {
    if (!p) return 0;
    std::vector<double> seconds(threads);
    timed_on_threads(threads, [&](std::size_t t) {
        const double t0 = thread_seconds();
        p->chains(kSteps);
        seconds[t] = thread_seconds() - t0;
    });
    double gops = 0;
    for (const double s : seconds) gops += double(kSteps) * double(kChains) * p->multiply_adds * 2.0 / s / 1e9;
    return gops;
}

}  // namespace detail

// Byte multiply-add GOP/s (2 a multiply-add) of the prompt's byte products
// ("maddubs", "avxvnni", "maddubs512", "vnni"); 0 for others, and where the
// processor lacks the instruction.
inline double byte_peak_gops(const char* products, std::size_t threads) {
    return products ? detail::peak_gops(detail::byte_peak(products), threads) : 0;
}

// Float multiply-add GFLOP/s of the kernel set's vector width ("avx512",
// "avx2"); 0 for the others (their products are not float multiply-adds).
inline double fma_peak_gflops(const std::string& kernels, std::size_t threads) {
    return detail::peak_gops(detail::float_peak(kernels), threads);
}

// What one thread of the peak byte_peak_gops (products) or else
// fma_peak_gflops (kernels) measures does a cycle, and its clock from a chain
// of dependent adds (one a cycle). Both are timed alternately in the thread's
// own CPU time, the best of `readings`, so what else the machine runs does
// not enter the ratio. An empty instruction where there is no such peak.
struct CycleRate {
    const char* instruction = "";
    double per_cycle = 0, ghz = 0;
};
inline CycleRate cycle_rate(const char* products, const std::string& kernels, int readings = 5) {
    const detail::Peak* p = products ? detail::byte_peak(products) : detail::float_peak(kernels);
    if (!p) return {};
    double adds = 1e9, chains = 1e9;
    for (int i = 0; i < readings; ++i) {
        const double t0 = detail::thread_seconds();
        detail::add_chain(detail::kSteps);
        const double t1 = detail::thread_seconds();
        p->chains(detail::kSteps);
        adds = std::min(adds, t1 - t0);
        chains = std::min(chains, detail::thread_seconds() - t1);
    }
    // Both loops run kSteps × kChains dependent or independent steps.
    return {p->instruction, adds / chains, double(detail::kSteps * detail::kChains) / adds / 1e9};
}

}  // namespace velto::bench
