#include "velto/engine/transfer_estimator.h"

#include "qt_env.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <vector>

namespace velto::engine {
namespace {

using namespace std::chrono_literals;

MonoTime at(double seconds) {
    return MonoTime(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(100.0 + seconds)));
}

TEST(TransferEstimator, SmoothsAcceptedSamples) {
    TransferEstimator e;
    e.record(0, at(0));
    EXPECT_EQ(e.bytesPerSecond, std::nullopt);
    EXPECT_EQ(e.secondsRemaining(1'000'000), std::nullopt);
    e.record(300'000, at(0.3));
    ASSERT_TRUE(e.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*e.bytesPerSecond, 1'000'000);
    e.record(550'000, at(0.8));
    EXPECT_DOUBLE_EQ(*e.bytesPerSecond, 850'000);
    EXPECT_EQ(e.completedBytes, 550'000);

    const TransferEstimator before = e;
    e.record(9'000'000, at(1.0));
    EXPECT_EQ(e, before) << "0.2 s after the last accepted sample is dropped entirely";
    e.record(9'000'000, at(0.1));
    EXPECT_EQ(e, before) << "a clock going backwards is dropped too";

    e.record(100, at(1.05));  // 0.25 s exactly: accepted, and a smaller count adds nothing
    EXPECT_EQ(e.completedBytes, 550'000);
    EXPECT_DOUBLE_EQ(*e.bytesPerSecond, 850'000 * 0.7);
}

TEST(TransferEstimator, TimeLeft) {
    TransferEstimator e;
    e.completedBytes = 1'000;
    e.lastSampleAt = at(0);

    e.bytesPerSecond = 65'535;
    EXPECT_EQ(e.secondsRemaining(1'000'000), std::nullopt);
    e.bytesPerSecond = 65'536;
    EXPECT_EQ(e.secondsRemaining(1'000 + 65'536 * 3), 3);
    EXPECT_EQ(e.secondsRemaining(10'000'000'000), 86'400);
    e.bytesPerSecond = 1'000'000;
    EXPECT_EQ(e.secondsRemaining(1'010), 1);
    EXPECT_EQ(e.secondsRemaining(1'000), std::nullopt);
    EXPECT_EQ(e.secondsRemaining(500), std::nullopt);
}

class Sampler : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApp(); }

    test::TempDir tmp;
    ManualScheduler scheduler;
    std::vector<std::int64_t> samples;

    bool waitForSamples(std::size_t n) {
        return QTest::qWaitFor([&] { return samples.size() >= n; }, 5000);
    }
    // Every walk under way has ended and its posted result has been handled:
    // a sample that has not come by now was never asked for.
    static void drain() {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
    }
};

TEST_F(Sampler, ReportsAtOnceThenEveryHalfSecondUntilStopped) {
    test::writeFile(tmp.path() / "blobs/a", std::string(10'000, 'a'));
    DiskProgressSampler sampler(
        tmp.path() / "blobs", [&](std::int64_t s) { samples.push_back(s); }, scheduler);
    sampler.start();
    sampler.start();  // a second start starts no second loop
    ASSERT_TRUE(waitForSamples(1));
    EXPECT_GE(samples[0], 10'000);
    ASSERT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_EQ(scheduler.nextDelay(), DiskProgressSampler::interval);

    test::writeFile(tmp.path() / "blobs/b", std::string(100'000, 'b'));
    scheduler.advance(499ms);
    drain();
    EXPECT_EQ(samples.size(), 1u) << "no measurement before the interval";
    scheduler.advance(1ms);
    ASSERT_TRUE(waitForSamples(2));
    EXPECT_GT(samples[1], samples[0]);
    ASSERT_EQ(scheduler.pendingCount(), 1u);

    sampler.stop();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(5s);
    drain();
    EXPECT_EQ(samples.size(), 2u);
}

TEST_F(Sampler, MissingFolderReportsOnceItExists) {
    DiskProgressSampler sampler(
        tmp.path() / "later", [&](std::int64_t s) { samples.push_back(s); }, scheduler);
    sampler.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.pendingCount() == 1; }, 5000));
    EXPECT_TRUE(samples.empty());
    std::filesystem::create_directories(tmp.path() / "later");
    scheduler.advance(500ms);
    ASSERT_TRUE(waitForSamples(1));
    EXPECT_EQ(samples[0], 0);
}

TEST_F(Sampler, LateResultAfterStopOrDestructionIsDropped) {
    std::filesystem::create_directories(tmp.path() / "d");
    {
        DiskProgressSampler sampler(
            tmp.path() / "d", [&](std::int64_t s) { samples.push_back(s); }, scheduler);
        sampler.start();
        sampler.stop();  // the walk is already under way
        sampler.start();
        sampler.stop();
        drain();  // while the sampler still exists
        EXPECT_TRUE(samples.empty()) << "stopped";
    }
    {
        auto sampler = std::make_unique<DiskProgressSampler>(
            tmp.path() / "d", [&](std::int64_t s) { samples.push_back(s); }, scheduler);
        sampler->start();
        sampler.reset();
    }
    drain();
    EXPECT_TRUE(samples.empty()) << "destroyed";
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace velto::engine
