#include "stats_store.h"

#include <QSettings>
#include <QSignalSpy>

#include <unicode/locid.h>

#include "store_test_support.h"

using namespace velto;

TEST(StatsText, FormatDuration) {
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},       {0.49, "0s"},      {0.5, "1s"},        {1.5, "2s"},      {59.4, "59s"},    {59.5, "1m 00s"},
        {125, "2m 05s"}, {3599, "59m 59s"}, {3599.5, "1h 00m"}, {3600, "1h 00m"}, {3725, "1h 02m"}, {90061, "25h 01m"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(formatDuration(in), QString::fromUtf8(out)) << in;
}

TEST(StatsText, CountWords) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"   ", 0},
        {"a b", 2},
        {"a\u00A0b", 2},
        {"a\u200Bb", 1},
        {"a \u0301 b", 2},  // the combining mark joins the space: one separator cluster
        {"a\r\nb", 2},
        {"\u2028x\u2029", 1},
        {"héllo wörld 🎙️", 3},
    };
    for (const auto& [in, n] : cases) EXPECT_EQ(countWords(QString::fromUtf8(in)), n) << in;
}

TEST(StatsText, CountFillers) {
    const std::pair<const char*, int> cases[] = {
        {"um uh UMM you know", 4}, {"umbrella", 0}, {"hmmé", 0},       {"I MEAN it", 1},
        {"you  know", 0},          {"erm, mhm", 2}, {"hmm... err", 2}, {"", 0},
    };
    for (const auto& [in, n] : cases) EXPECT_EQ(countFillers(QString::fromUtf8(in)), n) << in;
}

TEST(StatsText, DecimalFormatterGroupsByTheUsersLocale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), status);  // before the shared formatter exists
    EXPECT_EQ(decimalFormatter().string(7), "7");
    EXPECT_EQ(decimalFormatter().string(1234567), "1.234.567");
}

TEST_F(StoreTest, RecordCountsAndPersists) {
    TestTime time(QDateTime(QDate(2025, 3, 7), QTime(10, 0)));
    {
        StatsStore store(time, DefaultsDomain::standard());
        store.record(QStringLiteral("um so uh hello"), QStringLiteral("So hello."), 1.5);
        store.record(QStringLiteral("hmm"), QString(), 3.0);  // empty final text
        store.record(QStringLiteral("x"), QStringLiteral("um um you know"), 0.0);  // never negative
        const DayStats want{6, 3, 4.5, 3};
        EXPECT_EQ(store.today(), want);
        EXPECT_EQ(store.lifetime(), want);
    }
    StatsStore reloaded(time, DefaultsDomain::standard());
    EXPECT_EQ(reloaded.today(), (DayStats{6, 3, 4.5, 3}));
    const auto doc = StatsStore::decode(QSettings().value(QStringLiteral("velto.stats.v1")).toString().toUtf8());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->days.begin()->first, "2025-03-07");
}

TEST_F(StoreTest, DayMovesAtMidnightWithOrWithoutTheNotice) {
    TestTime time(QDateTime(QDate(2025, 3, 7), QTime(23, 59, 30)));
    StatsStore store(time, DefaultsDomain::standard());
    store.record(QStringLiteral("a"), QStringLiteral("a"), 1);
    QSignalSpy spy(&store, &StatsStore::todayKeyChanged);
    time.advanceSeconds(31);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(store.todayKey(), "2025-03-08");
    EXPECT_EQ(store.today(), DayStats{});
    EXPECT_EQ(store.lastSevenDays().sessions, 1);

    // Without the notice, the first record of the new day moves the key.
    store.dayDidChange();
    time.setWall(QDateTime(QDate(2025, 3, 9), QTime(8, 0)));
    store.record(QStringLiteral("b"), QStringLiteral("b c"), 2);
    EXPECT_EQ(store.todayKey(), "2025-03-09");
    EXPECT_EQ(store.today().words, 2);
}

TEST_F(StoreTest, SevenDayWindowIsFromNowAcrossMonths) {
    StatsStore::Persisted doc;
    for (const char* key : {"2025-02-22", "2025-02-23", "2025-02-28", "2025-03-01"})
        doc.days[key] = DayStats{1, 0, 1, 1};
    QSettings().setValue(QStringLiteral("velto.stats.v1"), QString::fromUtf8(StatsStore::encode(doc)));
    TestTime time(QDateTime(QDate(2025, 3, 1), QTime(12, 0)));
    StatsStore store(time, DefaultsDomain::standard());
    EXPECT_EQ(store.lastSevenDays().sessions, 3);  // 02-23 .. 03-01
    time.setWall(QDateTime(QDate(2025, 3, 2), QTime(12, 0)));
    // todayKey is stale (no notice yet); the window still follows now.
    EXPECT_EQ(store.todayKey(), "2025-03-01");
    EXPECT_EQ(store.lastSevenDays().sessions, 2);
}

TEST_F(StoreTest, KeepsTheLatestNinetyDays) {
    StatsStore::Persisted doc;
    QDate day(2024, 1, 1);
    for (int i = 0; i < 90; ++i, day = day.addDays(2)) doc.days[day.toString(Qt::ISODate)] = DayStats{1, 0, 0, 1};
    QSettings().setValue(QStringLiteral("velto.stats.v1"), QString::fromUtf8(StatsStore::encode(doc)));
    TestTime time(QDateTime(QDate(2025, 6, 1), QTime(9, 0)));
    StatsStore store(time, DefaultsDomain::standard());
    EXPECT_EQ(store.days().size(), 90u);  // not pruned at load
    store.record(QStringLiteral("x"), QStringLiteral("x"), 1);
    EXPECT_EQ(store.days().size(), 90u);
    EXPECT_EQ(store.days().count(QStringLiteral("2024-01-01")), 0u);
    EXPECT_EQ(store.days().count(QStringLiteral("2025-06-01")), 1u);
}

TEST_F(StoreTest, UnreadableDocumentIsKeptOnceBeforeTheFirstSave) {
    const char* bad[] = {
        R"({"days":{}})",  // no lifetime
        R"({"days":{"2025-01-01":{"words":1,"sessions":1,"dictationSeconds":1}},"lifetime":{"words":1,"fillersRemoved":0,"dictationSeconds":1,"sessions":1}})",
        R"({"days":{},"lifetime":{"words":3.5,"fillersRemoved":0,"dictationSeconds":1,"sessions":1}})",  // fractional integer
        "not json",
    };
    for (const char* doc : bad) {
        SCOPED_TRACE(doc);
        QSettings().clear();
        QSettings().setValue(QStringLiteral("velto.stats.v1"), QString::fromUtf8(doc));
        TestTime time;
        StatsStore store(time, DefaultsDomain::standard());
        EXPECT_EQ(store.lifetime(), DayStats{});
        EXPECT_EQ(QSettings().value(QStringLiteral("velto.stats.v1")).toString(), doc);  // loading writes nothing
        store.record(QStringLiteral("a"), QStringLiteral("a"), 1);
        EXPECT_EQ(QSettings().value(QStringLiteral("velto.stats.v1.rejected")).toString(), doc);
        store.record(QStringLiteral("b"), QStringLiteral("b"), 1);
        EXPECT_EQ(QSettings().value(QStringLiteral("velto.stats.v1.rejected")).toString(), doc);
        EXPECT_EQ(StatsStore::decode(QSettings().value(QStringLiteral("velto.stats.v1")).toString().toUtf8())
                      ->lifetime.sessions,
                  2);
    }
}

TEST(StatsCodec, IntegralDoublesAreAccepted) {
    const auto doc = StatsStore::decode(
        R"({"days":{},"lifetime":{"words":3.0,"fillersRemoved":0,"dictationSeconds":1,"sessions":1}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->lifetime.words, 3);
}

TEST(DayChangeNotifier, FiresAtLocalMidnightAndOnWallClockJumps) {
    TestTime time(QDateTime(QDate(2025, 3, 7), QTime(23, 59, 0)));
    DayChangeNotifier notifier(time);
    QSignalSpy spy(&notifier, &DayChangeNotifier::dayChanged);
    time.advanceSeconds(59.0);
    EXPECT_EQ(spy.count(), 0);
    time.advanceSeconds(2.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toDate(), QDate(2025, 3, 8));

    // A resume three days later is seen by the minute check.
    time.setWall(QDateTime(QDate(2025, 3, 11), QTime(9, 0)));
    time.advanceSeconds(61.0);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(notifier.currentDay(), QDate(2025, 3, 11));
    EXPECT_EQ(time.pendingCount(), 2u);  // never piles up timers
}
