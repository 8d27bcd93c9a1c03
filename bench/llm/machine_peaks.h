// What the machine can do at best: read bandwidth over a buffer far larger
// than the caches, and the multiply-add peak of the vector width a kernel set
// uses, both with a given number of threads. The buffer lives in a child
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
#include <memory>
#include <string>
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

__attribute__((target("avx2"))) inline std::uint64_t sum_256(const std::uint64_t* p, std::size_t n) {
    __m256i s[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
        for (std::size_t j = 0; j < 4; ++j)
            s[j] = _mm256_add_epi64(s[j], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 4 * j)));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                       _mm256_add_epi64(_mm256_add_epi64(s[0], s[1]), _mm256_add_epi64(s[2], s[3])));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx512f"))) inline std::uint64_t sum_512(const std::uint64_t* p, std::size_t n) {
    __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    for (std::size_t i = 0; i + 32 <= n; i += 32) {
        for (std::size_t j = 0; j < 4; ++j) s[j] = _mm512_add_epi64(s[j], _mm512_loadu_si512(p + i + 8 * j));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(_mm512_add_epi64(s[0], s[1]), _mm512_add_epi64(s[2], s[3])));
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
    // of the kernel set `kernels` names ("amx" and "avx512": 64 bytes,
    // "avx2": 32, others 8): narrower ones understate the limit at a few threads.
    BandwidthProbe(std::size_t max_threads, const std::string& kernels) {
        const auto sum = kernels == "avx512" || kernels == "amx" ? detail::sum_512
                         : kernels == "avx2"                     ? detail::sum_256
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

constexpr std::size_t kChains = 12;  // independent multiply-adds in flight
constexpr std::size_t kSteps = 20'000'000;

__attribute__((target("avx512f"))) inline float fma_loop_512() {
    __m512 acc[kChains];
    for (auto& v : acc) v = _mm512_setzero_ps();
    const __m512 a = _mm512_set1_ps(1e-7f), b = _mm512_set1_ps(0.9999999f);
    for (std::size_t i = 0; i < kSteps; ++i) {
#pragma GCC unroll 12
        for (std::size_t c = 0; c < kChains; ++c) acc[c] = _mm512_fmadd_ps(acc[c], b, a);
    }
    float s = 0;
    alignas(64) float lanes[16];
    for (auto& v : acc) {
        _mm512_store_ps(lanes, v);
        s += lanes[0];
    }
    return s;
}

__attribute__((target("avx2,fma"))) inline float fma_loop_256() {
    __m256 acc[kChains];
    for (auto& v : acc) v = _mm256_setzero_ps();
    const __m256 a = _mm256_set1_ps(1e-7f), b = _mm256_set1_ps(0.9999999f);
    for (std::size_t i = 0; i < kSteps; ++i) {
#pragma GCC unroll 12
        for (std::size_t c = 0; c < kChains; ++c) acc[c] = _mm256_fmadd_ps(acc[c], b, a);
    }
    float s = 0;
    for (auto& v : acc) s += _mm256_cvtss_f32(v);
    return s;
}

// Byte multiply-adds: dpbusd (64 a zmm) or maddubs with a 16-bit add (32 a
// ymm, 64 a zmm), each step on the last one's result so none can be hoisted.
__attribute__((target("avx512f,avx512vnni"))) inline int dpbusd_loop() {
    __m512i acc[kChains];
    for (auto& v : acc) v = _mm512_setzero_si512();
    const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-5);
    for (std::size_t i = 0; i < kSteps; ++i) {
#pragma GCC unroll 12
        for (std::size_t c = 0; c < kChains; ++c) acc[c] = _mm512_dpbusd_epi32(acc[c], a, b);
    }
    int s = 0;
    alignas(64) int lanes[16];
    for (auto& v : acc) {
        _mm512_store_si512(lanes, v);
        s += lanes[0];
    }
    return s;
}

__attribute__((target("avx2"))) inline int maddubs_loop() {
    __m256i acc[kChains];
    for (auto& v : acc) v = _mm256_setzero_si256();
    const __m256i a = _mm256_set1_epi8(3), b = _mm256_set1_epi8(-5);
    for (std::size_t i = 0; i < kSteps; ++i) {
#pragma GCC unroll 12
        for (std::size_t c = 0; c < kChains; ++c) acc[c] = _mm256_add_epi16(_mm256_maddubs_epi16(acc[c], b), a);
    }
    int s = 0;
    for (auto& v : acc) s += _mm_cvtsi128_si32(_mm256_castsi256_si128(v));
    return s;
}

__attribute__((target("avx512f,avx512bw"))) inline int maddubs512_loop() {
    __m512i acc[kChains];
    for (auto& v : acc) v = _mm512_setzero_si512();
    const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-5);
    for (std::size_t i = 0; i < kSteps; ++i) {
#pragma GCC unroll 12
        for (std::size_t c = 0; c < kChains; ++c) acc[c] = _mm512_add_epi16(_mm512_maddubs_epi16(acc[c], b), a);
    }
    int s = 0;
    alignas(64) int lanes[16];
    for (auto& v : acc) {
        _mm512_store_si512(lanes, v);
        s += lanes[0];
    }
    return s;
}

}  // namespace detail

// Byte multiply-add GOP/s (2 a multiply-add) of the prompt's byte products
// ("vnni", "maddubs512", "maddubs"); 0 for others.
inline double byte_peak_gops(const char* products, std::size_t threads) {
    const std::string p = products ? products : "";
    const bool vnni = p == "vnni", wide = p == "maddubs512";
    if (!vnni && !wide && p != "maddubs") return 0;
    std::vector<int> sink(threads);
    const double s = timed_on_threads(threads, [&](std::size_t t) {
        sink[t] = vnni ? detail::dpbusd_loop() : wide ? detail::maddubs512_loop() : detail::maddubs_loop();
    });
    return double(threads) * double(detail::kSteps) * double(detail::kChains) * (vnni || wide ? 64 : 32) * 2.0 / s /
           1e9;
}

// Float multiply-add GFLOP/s of the kernel set's vector width ("avx512",
// "avx2"); 0 for the others (their products are not float multiply-adds).
inline double fma_peak_gflops(const std::string& kernels, std::size_t threads) {
    const bool wide = kernels == "avx512";
    if (!wide && kernels != "avx2") return 0;
    std::vector<float> sink(threads);
    const double s = timed_on_threads(
        threads, [&](std::size_t t) { sink[t] = wide ? detail::fma_loop_512() : detail::fma_loop_256(); });
    const double lanes = wide ? 16 : 8;
    return double(threads) * double(detail::kSteps) * double(detail::kChains) * lanes * 2.0 / s / 1e9;
}

}  // namespace velto::bench
