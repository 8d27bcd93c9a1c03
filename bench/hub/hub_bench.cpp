// Snapshot download of a 1 GiB repository (8 files) from the loopback hub:
// throughput and the client's CPU time per GB.
#include <velto/hub/hub.h>
#include <velto/hub/testing/server.h>

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace {
namespace fs = std::filesystem;

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_Snapshot1GiB(benchmark::State& state) {
    constexpr std::int64_t kFile = 128ll << 20;
    constexpr int kFiles = 8;
    velto::hub::testing::HubServer server;
    server.add_repo("bench/one-gig", {}, std::string(40, 'b'));
    for (int i = 0; i < kFiles; ++i)
        server.add_generated_file("bench/one-gig", "model-" + std::to_string(i) + ".safetensors", kFile,
                                  static_cast<std::uint32_t>(i + 1));
    const fs::path cache = fs::temp_directory_path() / ("velto-hub-bench-" + std::to_string(::getpid()));

    velto::hub::ClientConfig config;
    config.endpoint = server.endpoint();
    config.cache_root = cache;
    velto::hub::Client client(config);
    const auto repo = *velto::hub::parse_repo_id("bench/one-gig");

    double transfer_cpu = 0, client_cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(cache);
        const double p0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const double s0 = server.finished_connections_cpu_seconds();
        state.ResumeTiming();
        const double t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
        client.snapshot(repo, velto::hub::SnapshotRequest{});
        transfer_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0;
        state.PauseTiming();
        // The client closes its connections on return; wait for the server's
        // threads to end so their time can be taken out.
        while (server.open_connections() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        client_cpu += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - p0 - (server.finished_connections_cpu_seconds() - s0);
        state.ResumeTiming();
    }
    fs::remove_all(cache);
    const double bytes = static_cast<double>(kFile) * kFiles * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // All client threads (transfer and writers), and the transfer thread alone.
    state.counters["client_cpu_s_per_GB"] = client_cpu / (bytes / 1e9);
    state.counters["transfer_thread_cpu_s_per_GB"] = transfer_cpu / (bytes / 1e9);
}
BENCHMARK(BM_Snapshot1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
