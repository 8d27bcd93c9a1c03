// Per-test isolation: ctest runs every test in its own process, in parallel,
// so each test gets its own settings file and data folder.
#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "velto/engine/clock.h"

inline constexpr std::uint64_t kGiB = 1ull << 30;

// Manual time set to a local wall-clock moment.
struct TestTime {
    velto::engine::ManualScheduler scheduler;
    explicit TestTime(const QDateTime& start = QDateTime(QDate(2025, 3, 7), QTime(12, 0))) { setWall(start); }
    void setWall(const QDateTime& t) {
        scheduler.setWallClock(velto::engine::fromMSecsSinceEpoch(t.toMSecsSinceEpoch()));
    }
    void advanceSeconds(double s) {
        scheduler.advance(std::chrono::duration_cast<velto::engine::Duration>(std::chrono::duration<double>(s)));
    }
    std::size_t pendingCount() const { return scheduler.pendingCount(); }
    operator velto::engine::Scheduler&() { return scheduler; }
    operator const velto::engine::Clock&() const { return scheduler.clock(); }
};

struct StoreTest : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override {
        static int argc = 1;
        static char name[] = "stores_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("velto-tests"));
        QCoreApplication::setApplicationName(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QSettings().clear();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { QSettings().clear(); }
};
