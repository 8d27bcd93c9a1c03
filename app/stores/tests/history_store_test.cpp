#include "history_store.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "small_disk.h"
#include "store_test_support.h"

using namespace velto;

namespace {

const QDateTime kNow(QDate(2025, 3, 7), QTime(12, 0), Qt::UTC);

TranscriptEntry entry(double ageSeconds, QString raw = QStringLiteral("raw"),
                      QString cleaned = QStringLiteral("Clean.")) {
    return TranscriptEntry{QUuid::createUuid(),
                           referenceSeconds(kNow) - ageSeconds,
                           std::move(raw),
                           std::move(cleaned),
                           QStringLiteral("org.gnome.TextEditor"),
                           QStringLiteral("Text Editor"),
                           1.5,
                           true};
}

struct HistoryTest : StoreTest {
    TestTime time{kNow};
    QString folder() const { return dir.path() + QStringLiteral("/app.velto.Velto"); }
    QString file() const { return folder() + QStringLiteral("/history.v1.json"); }
    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(folder());
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void writeEntries(const std::vector<TranscriptEntry>& entries) {
        writeFile(TranscriptHistoryStore::encode(entries));
    }
    // What the file holds once `store` has written what it was asked.
    std::vector<TranscriptEntry> onDisk(TranscriptHistoryStore& store) const {
        store.flush();
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return TranscriptHistoryStore::decode(f.readAll()).value_or(std::vector<TranscriptEntry>{});
    }
    std::unique_ptr<TranscriptHistoryStore> open(HistoryRetention r) {
        return std::make_unique<TranscriptHistoryStore>(r, time, folder());
    }
};

}  // namespace

TEST(HistoryCodec, RoundTripsExactlyAndUsesUpperCaseIds) {
    TranscriptEntry e{QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
                      760000000.123456789,
                      QStringLiteral("um so hello"),
                      QStringLiteral("So hello."),
                      QString(),
                      QString(),
                      1.5,
                      true};
    const QByteArray json = TranscriptHistoryStore::encode({e});
    EXPECT_TRUE(json.contains("\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\""));
    const auto back = TranscriptHistoryStore::decode(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0), e);
}

TEST(HistoryCodec, RejectsAnyBadEntry) {
    const char* good =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"raw":"a","cleaned":"b","appBundleId":"","appName":"","audioSeconds":1,"inserted":true})";
    EXPECT_TRUE(TranscriptHistoryStore::decode(QByteArray("{\"entries\":[") + good + "]}"));
    const char* bad[] = {
        R"({"entries":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"raw":"a","cleaned":"b","appBundleId":"","appName":"","audioSeconds":1}]})",
        R"({"entries":[{"id":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}","date":1,"raw":"a","cleaned":"b","appBundleId":"","appName":"","audioSeconds":1,"inserted":true}]})",
        R"({"entries":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n","date":1,"raw":"a","cleaned":"b","appBundleId":"","appName":"","audioSeconds":1,"inserted":true}]})",
        R"({"entries":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":"1","raw":"a","cleaned":"b","appBundleId":"","appName":"","audioSeconds":1,"inserted":true}]})",
        R"({"entries":{}})",
        R"({"items":[]})",
        "[]",
        "not json",
    };
    for (const char* b : bad) EXPECT_FALSE(TranscriptHistoryStore::decode(b)) << b;
    // A lower-case id is accepted.
    EXPECT_TRUE(TranscriptHistoryStore::decode(
        R"({"entries":[{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":1,"raw":"a","cleaned":"b","appBundleId":"","appName":"","audioSeconds":1,"inserted":false}]})"));
}

TEST(HistoryCodec, NonFiniteSecondsNeverCostTheOtherEntries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<TranscriptEntry> list(4);
    for (auto& e : list) e = TranscriptEntry{QUuid::createUuid(), 760000000, "raw", "clean", "", "", 1.5, true};
    list[1].audioSeconds = nan;
    list[2].audioSeconds = -inf;
    list[3].date = inf;
    const auto back = TranscriptHistoryStore::decode(TranscriptHistoryStore::encode(list));
    ASSERT_TRUE(back) << "a non-finite number made the whole file unreadable";
    ASSERT_EQ(back->size(), 4u);
    EXPECT_EQ(back->at(0), list[0]);
    EXPECT_EQ(back->at(1).audioSeconds, 0.0);
    EXPECT_EQ(back->at(2).audioSeconds, 0.0);
    EXPECT_EQ(back->at(3).date, 0.0);

    // What an older version wrote for such an entry: null.
    const auto old = TranscriptHistoryStore::decode(
        R"({"entries":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"raw":"a","cleaned":"b","appBundleId":"","appName":"","audioSeconds":null,"inserted":true},)"
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E60","date":2,"raw":"c","cleaned":"d","appBundleId":"","appName":"","audioSeconds":2.5,"inserted":false}]})");
    ASSERT_TRUE(old);
    ASSERT_EQ(old->size(), 2u);
    EXPECT_EQ(old->at(0).audioSeconds, 0.0);
    EXPECT_EQ(old->at(1).audioSeconds, 2.5);
}

TEST_F(HistoryTest, AppendIgnoresEmptyTextsAndWritesPrivately) {
    auto store = open(HistoryRetention::unlimited);
    QSignalSpy spy(store.get(), &TranscriptHistoryStore::entriesChanged);
    store->append(entry(0, QString(), QString()), HistoryRetention::unlimited);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QFile::exists(file()));

    store->append(entry(0, QString(), QStringLiteral("only cleaned")), HistoryRetention::unlimited);
    store->append(entry(0, QStringLiteral("only raw"), QString()), HistoryRetention::unlimited);
    ASSERT_EQ(store->entries().size(), 2u);
    EXPECT_EQ(store->entries()[0].raw, "only raw");  // newest first
    EXPECT_EQ(onDisk(*store), store->entries());

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HistoryTest, CapAndRetention) {
    struct Case {
        const char* name;
        int existing;
        double age;
        HistoryRetention retention;
        size_t want;
    };
    const Case cases[] = {
        {"5000 forever + 1", 5000, 10, HistoryRetention::unlimited, 5000},
        {"4999 forever + 1", 4999, 10, HistoryRetention::unlimited, 5000},
        {"all older than 7 days", 20, 604801, HistoryRetention::days7, 1},
        {"exactly at the cutoff", 20, 604800, HistoryRetention::days7, 21},
        {"future entries stay", 20, -86400 * 30, HistoryRetention::days7, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TranscriptEntry> list;
        for (int i = 0; i < c.existing; ++i) list.push_back(entry(c.age));
        writeEntries(list);
        auto store = open(HistoryRetention::unlimited);
        const TranscriptEntry fresh = entry(0, QStringLiteral("new"));
        store->append(fresh, c.retention);
        EXPECT_EQ(store->entries().size(), c.want);
        EXPECT_EQ(store->entries().front(), fresh);
        if (c.existing == 5000) {
            EXPECT_EQ(store->entries().back(), list[4998]);  // the oldest went
        }
        EXPECT_EQ(onDisk(*store).size(), c.want);
    }
}

TEST_F(HistoryTest, OversizedFileIsCutAndRewrittenAtLaunch) {
    std::vector<TranscriptEntry> list;
    for (int i = 0; i < 6000; ++i) list.push_back(entry(i));
    writeEntries(list);
    auto store = open(HistoryRetention::unlimited);
    EXPECT_EQ(store->entries().size(), 5000u);
    EXPECT_EQ(store->entries().front(), list.front());
    EXPECT_EQ(onDisk(*store).size(), 5000u);
}

TEST_F(HistoryTest, RetentionChangeWritesOnlyWhenSomethingGoes) {
    writeEntries({entry(100), entry(700000), entry(8000000)});
    auto store = open(HistoryRetention::unlimited);
    const auto modified = QFileInfo(file()).lastModified();
    store->applyRetention(HistoryRetention::days90);
    EXPECT_EQ(onDisk(*store).size(), 2u);
    store->applyRetention(HistoryRetention::days7);
    EXPECT_EQ(onDisk(*store).size(), 1u);
    QFile::remove(file());
    store->applyRetention(HistoryRetention::days90);  // removes nothing: no write
    store->flush();
    EXPECT_FALSE(QFile::exists(file()));
    (void)modified;
}

// The list is newest first only as long as the clock never went back: an old
// entry between two young ones goes too, and the young keep their order.
TEST_F(HistoryTest, RetentionPrunesAnOldEntryBetweenYoungOnes) {
    const std::vector<TranscriptEntry> list = {entry(100), entry(700000), entry(200), entry(8000000), entry(300)};
    const std::vector<TranscriptEntry> young = {list[0], list[2], list[4]};
    writeEntries(list);
    auto store = open(HistoryRetention::unlimited);
    store->applyRetention(HistoryRetention::days7);
    EXPECT_EQ(store->entries(), young);
    EXPECT_EQ(onDisk(*store), young);

    writeEntries(list);
    store = open(HistoryRetention::unlimited);
    const TranscriptEntry fresh = entry(0, QStringLiteral("new"));
    store->append(fresh, HistoryRetention::days7);
    EXPECT_EQ(store->entries(), (std::vector<TranscriptEntry>{fresh, list[0], list[2], list[4]}));
}

// Set aside at load, even when nothing is saved after (history off): the
// next launch finds no unreadable file and says nothing again.
TEST_F(HistoryTest, CorruptFileIsSetAsideAtLoad) {
    const QByteArray bad = R"({"entries":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":1,"raw":"a"}]})";
    writeFile(bad);
    auto store = open(HistoryRetention::unlimited);
    EXPECT_TRUE(store->entries().empty());
    EXPECT_TRUE(store->unreadableAtLaunch());
    EXPECT_FALSE(QFile::exists(file()));
    QFile kept(file() + QStringLiteral(".corrupt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bad);
    kept.close();
    store.reset();
    EXPECT_FALSE(open(HistoryRetention::unlimited)->unreadableAtLaunch()) << "said once";

    store = open(HistoryRetention::unlimited);
    store->append(entry(0), HistoryRetention::unlimited);
    EXPECT_EQ(onDisk(*store).size(), 1u);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bad);
    kept.close();

    store->append(entry(0), HistoryRetention::unlimited);  // kept once: the copy stays as it was
    EXPECT_EQ(onDisk(*store).size(), 2u);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bad);
    kept.close();

    store->clear();
    EXPECT_TRUE(store->entries().empty());
    store->flush();
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".corrupt")));
}

TEST_F(HistoryTest, ClearWithoutFileAndMemoryOnly) {
    auto store = open(HistoryRetention::unlimited);
    store->append(entry(0), HistoryRetention::unlimited);
    store->flush();
    QFile::remove(file());
    store->clear();
    EXPECT_TRUE(store->entries().empty());

    TranscriptHistoryStore memory(HistoryRetention::unlimited, time, QString());
    memory.append(entry(0), HistoryRetention::unlimited);
    EXPECT_EQ(memory.entries().size(), 1u);
    EXPECT_FALSE(memory.fileURL());
}

TEST_F(HistoryTest, RemovalThroughSetEntriesThenSave) {
    auto store = open(HistoryRetention::unlimited);
    store->append(entry(2), HistoryRetention::unlimited);
    store->append(entry(1), HistoryRetention::unlimited);
    auto list = store->entries();
    list.erase(list.begin());
    store->setEntries(list);
    store->save();
    EXPECT_EQ(onDisk(*store), list);
}

TEST_F(HistoryTest, AFullDiskKeepsTheLastGoodFileAndSaysSo) {
    // No room at all, and room for part of the new file only.
    for (const long leave : {0L, 8192L}) {
        SCOPED_TRACE(leave);
        SmallDisk disk;
        if (!disk.mounted()) GTEST_SKIP() << SmallDisk::kSkipMessage;
        const QString folder = disk.path() + QStringLiteral("/app.velto.Velto");
        CapturedLog log;
        std::vector<TranscriptEntry> before;
        {
            TranscriptHistoryStore store(HistoryRetention::unlimited, time, folder, log);
            for (int i = 0; i < 60; ++i) {
                store.append(entry(100 - i, QString(200, u'r')), HistoryRetention::unlimited);
            }
            before = store.entries();
            EXPECT_TRUE(store.saveError().isEmpty());
        }
        ASSERT_GT(QFileInfo(folder + QStringLiteral("/history.v1.json")).size(), 8192) << "the new file must not fit";
        disk.fill(leave);

        TranscriptHistoryStore store(HistoryRetention::unlimited, time, folder, log);
        ASSERT_EQ(store.entries(), before);
        QSignalSpy shown(&store, &TranscriptHistoryStore::saveErrorChanged);
        store.append(entry(0, QStringLiteral("on a full disk")), HistoryRetention::unlimited);
        store.flush();
        EXPECT_EQ(store.entries().size(), before.size() + 1) << "the entry stays in memory";
        EXPECT_EQ(store.saveError(),
                  QStringLiteral("The history could not be saved: ") + QString::fromLocal8Bit(std::strerror(ENOSPC)))
            << store.saveError().toStdString();
        EXPECT_EQ(shown.count(), 1);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_TRUE(log.lines[0].starts_with("history: save failed")) << log.lines[0];

        // The next start shows everything written before the disk filled.
        EXPECT_EQ(TranscriptHistoryStore(HistoryRetention::unlimited, time, folder, log).entries(), before);
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/history.v1.json.corrupt")));

        // Room again: the next save writes everything and the notice goes.
        disk.release();
        store.append(entry(0, QStringLiteral("room again")), HistoryRetention::unlimited);
        store.flush();
        EXPECT_TRUE(store.saveError().isEmpty());
        EXPECT_EQ(shown.count(), 2);
        EXPECT_EQ(TranscriptHistoryStore(HistoryRetention::unlimited, time, folder, log).entries(), store.entries());
    }
}

// The file is written off the caller's thread: it ends with the last state
// asked for, and a clear followed at once by a save is not lost (the copy of
// an unreadable file goes too).
TEST_F(HistoryTest, WritesEndWithTheLastStateAndKeepAClearBehindASave) {
    writeFile("not json");
    auto store = open(HistoryRetention::unlimited);
    for (int i = 0; i < 200; ++i) store->append(entry(i, QString(2000, u'r')), HistoryRetention::unlimited);
    EXPECT_EQ(onDisk(*store), store->entries());
    EXPECT_TRUE(QFile::exists(file() + QStringLiteral(".corrupt")));

    store->clear();
    store->append(entry(0, QStringLiteral("after the clear")), HistoryRetention::unlimited);
    EXPECT_EQ(onDisk(*store), store->entries());
    EXPECT_EQ(store->entries().size(), 1u);
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".corrupt")));

    store->append(entry(0, QStringLiteral("then cleared")), HistoryRetention::unlimited);
    store->clear();
    store->flush();
    EXPECT_FALSE(QFile::exists(file()));
}

// Quitting waits for the writer: nothing saved is lost.
TEST_F(HistoryTest, QuittingWaitsForTheLastSave) {
    auto store = open(HistoryRetention::unlimited);
    std::vector<TranscriptEntry> list;
    for (int i = 0; i < TranscriptHistoryStore::kCap; ++i) list.push_back(entry(i, QString(2000, u'r')));
    store->setEntries(list);
    store->save();
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    QFile f(file());  // read without a flush of our own
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(TranscriptHistoryStore::decode(f.readAll()), list);
}

// A run killed while saving leaves the writer's copy beside the file, with
// every transcript in it: such copies go at start and on Clear All, and only
// those (the writer's marker and six letters or digits, as mkstemp names
// them): a user's copy, whatever its name, stays.
TEST_F(HistoryTest, CopiesOfAKilledSaveGoAtStartAndOnClear) {
    writeEntries({entry(0)});
    const struct {
        const char* name;
        bool leftover;
    } cases[] = {
        {"history.v1.json.velto-a1B2c3", true},  {"history.v1.json.velto-ZZZZZZ", true},
        {"history.v1.json.backup", false},       {"history.v1.json.before", false},
        {"history.v1.json.123456", false},       {"history.v1.json.a1B2c3", false},
        {"history.v1.json.velto-a1B2c", false},  {"history.v1.json.velto-a1B2c3d", false},
        {"history.v1.json.velto-a1-2c3", false}, {"History.v1.json.velto-a1B2c3", false},
        {"history.v2.json.velto-a1B2c3", false}, {"notes.txt", false},
    };
    const auto leave = [&] {
        for (const auto& c : cases) {
            QFile f(folder() + u'/' + QLatin1String(c.name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(TranscriptHistoryStore::encode({entry(0, QStringLiteral("left behind"))}));
        }
    };
    const auto expectOnlyTheUsersFiles = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(QFile::exists(folder() + u'/' + QLatin1String(c.name)), !c.leftover);
        }
    };
    leave();
    auto store = open(HistoryRetention::unlimited);
    expectOnlyTheUsersFiles("at start");
    EXPECT_EQ(store->entries().size(), 1u);
    leave();
    store->clear();
    store->flush();
    expectOnlyTheUsersFiles("after Clear All");
    EXPECT_FALSE(QFile::exists(file()));
}

// An id written twice (an edited or merged file) is listed once, as its first entry.
TEST_F(HistoryTest, AnIdTwiceInTheFileKeepsItsFirstEntry) {
    const TranscriptEntry first = entry(10, QStringLiteral("first"));
    TranscriptEntry again = entry(5, QStringLiteral("again"));
    again.id = first.id;
    const TranscriptEntry other = entry(7, QStringLiteral("other"));
    writeEntries({first, other, again, other});
    auto store = open(HistoryRetention::unlimited);
    EXPECT_EQ(store->entries(), (std::vector<TranscriptEntry>{first, other}));
}
