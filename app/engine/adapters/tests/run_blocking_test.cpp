#include "velto/adapters/run_blocking.h"

#include "velto/platform/error.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velto::engine {
namespace {

namespace pe = velto::platform;

TEST(RunBlocking, ReturnsTheValueOfAJobRunOnAnotherThread) {
    std::thread::id jobThread;
    const std::string text = runBlocking([&] {
        jobThread = std::this_thread::get_id();
        return std::string("done");
    });
    EXPECT_EQ(text, "done");
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST(RunBlocking, RethrowsTheJobsVeryErrorObject) {
    const void* thrown = nullptr;
    try {
        runBlocking([&]() -> std::string {
            try {
                pe::raise(pe::make_error(pe::domain::speech_model, 3, "weights unreadable"));
            } catch (const pe::PlatformException& e) {
                thrown = &e;
                throw;
            }
        });
        FAIL() << "expected the job's error";
    } catch (const pe::PlatformException& e) {
        EXPECT_EQ(&e, thrown);
        EXPECT_TRUE(e.error().is(pe::domain::speech_model, 3));
        EXPECT_STREQ(e.what(), "weights unreadable");
    }
}

TEST(RunBlocking, PassesErrorsOfAnyTypeUnchanged) {
    EXPECT_THROW(runBlocking([]() -> int { throw std::out_of_range("x"); }), std::out_of_range);
    try {
        runBlocking([]() -> int { throw 42; });
        FAIL();
    } catch (int value) {
        EXPECT_EQ(value, 42);
    }
}

// Every job waits until all the others have started: jobs sharing a bounded
// pool would never get there.
TEST(RunBlocking, EveryCallGetsAThreadOfItsOwn) {
    constexpr int callers = 48;
    std::latch allRunning(callers);
    std::vector<std::thread> threads;
    std::vector<int> results(callers, -1);
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            results[i] = runBlocking([&] {
                allRunning.arrive_and_wait();
                return i;
            });
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < callers; ++i) EXPECT_EQ(results[i], i);
}

}  // namespace
}  // namespace velto::engine
