#include "velto/tensor/thread_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

using velto::tensor::ThreadPool;

TEST(ThreadPool, EveryTaskRunsOnceAcrossManyJobs) {
    ThreadPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    for (std::size_t tasks : {1u, 3u, 4u, 97u, 1000u}) {
        for (int rep = 0; rep < 50; ++rep) {
            std::vector<std::atomic<int>> hits(tasks);
            pool.run(tasks, [&](std::size_t t, std::size_t who) {
                ASSERT_LT(who, pool.size());
                hits[t].fetch_add(1);
            });
            for (auto& h : hits) ASSERT_EQ(h.load(), 1);
        }
    }
}

TEST(ThreadPool, ParallelForCoversTheRangeAndConcurrentCallersSerialise) {
    ThreadPool pool(3);
    std::vector<std::thread> callers;
    std::atomic<long> total{0};
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int rep = 0; rep < 100; ++rep) {
                std::atomic<long> sum{0};
                pool.parallel_for(1001, 7, [&](std::size_t b, std::size_t e) {
                    long s = 0;
                    for (std::size_t i = b; i < e; ++i) s += long(i);
                    sum += s;
                });
                total += sum == 500500 ? 1 : 0;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 400);
}

TEST(ThreadPool, NestedJobRunsInline) {
    ThreadPool pool(4);
    std::atomic<int> inner{0};
    pool.run(8, [&](std::size_t, std::size_t) { pool.run(5, [&](std::size_t, std::size_t) { ++inner; }); });
    EXPECT_EQ(inner.load(), 40);
}

// A process limited to two CPUs (as `taskset -c 0-1` or a container's CPU
// set leaves it) counts two, whatever the machine has, and a pool sized by
// default runs two threads, on those CPUs. Run on a thread of its own, so
// the affinity it sets ends with it.
TEST(ThreadPool, DefaultSizeIsTheCpusTheProcessMayUse) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int found = 0;
    for (int c = 0; c < CPU_SETSIZE && found < 2; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &two);  // 0 and 1 unless this run is restricted already
            ++found;
        }
    if (found < 2) GTEST_SKIP() << "this process may use one CPU only";
    std::size_t counted = 0, pool_size = 0;
    std::atomic<int> elsewhere{0};
    std::thread([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        counted = velto::tensor::usable_cpus();
        ThreadPool pool;
        pool_size = pool.size();
        pool.run(64, [&](std::size_t, std::size_t) {
            if (!CPU_ISSET(sched_getcpu(), &two)) elsewhere.fetch_add(1);
        });
    }).join();
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(pool_size, 2u);
    EXPECT_EQ(elsewhere.load(), 0);
}

// Allowed one CPU, the process counts one and its default pool is the
// calling thread alone, which still runs every task.
TEST(ThreadPool, OneAllowedCpuGivesAPoolOfOne) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    std::size_t counted = 0, pool_size = 0;
    std::atomic<int> ran{0}, by_others{0};
    std::thread([&] {
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        counted = velto::tensor::usable_cpus();
        ThreadPool pool;
        pool_size = pool.size();
        pool.run(16, [&](std::size_t, std::size_t who) {
            ran.fetch_add(1);
            if (who != 0) by_others.fetch_add(1);
        });
    }).join();
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(pool_size, 1u);
    EXPECT_EQ(ran.load(), 16);
    EXPECT_EQ(by_others.load(), 0);
}
