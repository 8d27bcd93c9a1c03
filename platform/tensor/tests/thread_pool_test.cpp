#include "velto/tensor/thread_pool.h"

#include <gtest/gtest.h>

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
