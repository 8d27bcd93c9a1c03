#include "testing/ui_test_kit.h"
#include "update/updater.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

#include "store_test_support.h"

using namespace velto;

namespace {

class FakeFramework final : public update::UpdateFramework {
public:
    update::UpdateDelegate* delegate = nullptr;
    std::optional<QDateTime> date;
    int probes = 0;
    int checks = 0;
    bool started = false;
    void setDelegate(update::UpdateDelegate* d) override { delegate = d; }
    void start() override { started = true; }
    std::optional<QDateTime> lastCheckDate() const override { return date; }
    void probe() override { ++probes; }
    bool canCheck() const override { return true; }
    void check() override { ++checks; }
};

struct App {
    App() { ui::testing::app(); }
};

struct Fixture : ::testing::Test {
    App app;
    TestTime time;
    std::unique_ptr<FakeFramework> unused = std::make_unique<FakeFramework>();
    FakeFramework* fake = unused.get();
    // Each updater takes a framework of its own; `fake` is the latest one.
    std::unique_ptr<Updater> make(std::optional<QDateTime> stored = std::nullopt) {
        if (!unused) fake = (unused = std::make_unique<FakeFramework>()).get();
        fake->date = stored;
        return std::make_unique<Updater>(std::move(unused), time);
    }
    void TearDown() override { QCoreApplication::setApplicationVersion(QString()); }
};

}  // namespace

TEST_F(Fixture, BeforeTheProbeOnlyTheStoredDateIsKnown) {
    const QDateTime stored(QDate(2025, 1, 2), QTime(3, 4), Qt::UTC);
    auto updater = make(stored);
    EXPECT_TRUE(fake->started);
    EXPECT_EQ(fake->delegate, updater.get());
    EXPECT_FALSE(updater->latestVersion());
    EXPECT_EQ(updater->lastCheckDate(), stored);
}

TEST_F(Fixture, ProbesOnceAtTwoSeconds) {
    auto updater = make();
    time.advanceSeconds(1.99);
    EXPECT_EQ(fake->probes, 0);
    time.advanceSeconds(0.01);
    EXPECT_EQ(fake->probes, 1);
    time.advanceSeconds(60);
    EXPECT_EQ(fake->probes, 1);
}

TEST_F(Fixture, NoUpdateMeansTheCurrentVersionOrDash) {
    for (const char* version : {"1.4.2", ""}) {
        QCoreApplication::setApplicationVersion(QString::fromLatin1(version));
        auto updater = make();
        updater->noUpdateFound();
        QCoreApplication::processEvents();
        const QString want = *version ? QString::fromLatin1(version) : QStringLiteral("—");
        EXPECT_EQ(Updater::currentVersion(), want);
        EXPECT_EQ(updater->latestVersion(), want);
    }
}

TEST_F(Fixture, FinishedCycleWithErrorRefreshesTheDate) {
    auto updater = make();
    const QDateTime when(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC);
    fake->date = when;
    updater->cycleFinished(QStringLiteral("offline"));
    QCoreApplication::processEvents();
    EXPECT_EQ(updater->lastCheckDate(), when);
}

TEST_F(Fixture, WorkerThreadCallbacksChangeNothingUntilTheEventLoopRuns) {
    auto updater = make();
    int changes = 0;
    QObject::connect(updater.get(), &Updater::latestVersionChanged, [&] { ++changes; });
    std::thread([&] { updater->foundUpdate(QStringLiteral("2.0")); }).join();
    EXPECT_FALSE(updater->latestVersion());
    EXPECT_EQ(changes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(updater->latestVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(changes, 1);
}

TEST_F(Fixture, UserCheckGoesToTheFramework) {
    auto updater = make();
    updater->checkForUpdates();
    EXPECT_EQ(fake->checks, 1);
}
