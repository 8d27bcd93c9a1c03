#include "velto/clock/clock.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace velto::clock;

TEST(ManualTime, RunsDueTasksInOrderAndMovesBothClocks) {
    ManualTime time(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
    std::vector<int> order;
    time.after(0.5, [&] { order.push_back(2); });
    time.after(0.2, [&] { order.push_back(1); });
    const auto late = time.after(2.0, [&] { order.push_back(3); });
    time.advance(1.0);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_DOUBLE_EQ(time.monotonic(), 1.0);
    EXPECT_EQ(time.now(), QDateTime(QDate(2025, 3, 7), QTime(12, 0, 1)));
    EXPECT_TRUE(time.isActive(late));
    time.cancel(late);
    time.advance(5.0);
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST(ManualTime, RepeatingTaskSeesItsOwnTimeAndCanCancelItself) {
    ManualTime time;
    std::vector<double> at;
    Scheduler::TaskId id = 0;
    id = time.every(0.25, [&] {
        at.push_back(time.monotonic());
        if (at.size() == 3) time.cancel(id);
    });
    time.advance(2.0);
    EXPECT_EQ(at, (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_FALSE(time.isActive(id));
}

TEST(ManualTime, TaskScheduledFromTaskRunsInSameAdvanceWhenDue) {
    ManualTime time;
    int runs = 0;
    time.after(0.1, [&] { time.after(0.1, [&] { ++runs; }); });
    time.advance(0.3);
    EXPECT_EQ(runs, 1);
}

TEST(DayChangeNotifier, FiresAtLocalMidnightAndOnWallClockJumps) {
    ManualTime time(QDateTime(QDate(2025, 3, 7), QTime(23, 59, 0)));
    DayChangeNotifier notifier(time, time);
    QSignalSpy spy(&notifier, &DayChangeNotifier::dayChanged);
    time.advance(59.0);
    EXPECT_EQ(spy.count(), 0);
    time.advance(2.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toDate(), QDate(2025, 3, 8));

    // A resume three days later is seen by the minute check.
    time.setWallClock(QDateTime(QDate(2025, 3, 11), QTime(9, 0)));
    time.advance(61.0);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(notifier.currentDay(), QDate(2025, 3, 11));
}

TEST(QtScheduler, OneShotRunsOnceAndCancelStopsRepeat) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtScheduler scheduler;
    int once = 0, repeated = 0;
    scheduler.after(0.01, [&] { ++once; });
    Scheduler::TaskId rep = 0;
    rep = scheduler.every(0.01, [&] {
        if (++repeated == 2) scheduler.cancel(rep);
    });
    QTest::qWait(150);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, 2);
    EXPECT_FALSE(scheduler.isActive(rep));
}
