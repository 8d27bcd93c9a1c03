#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "http_stub.h"
#include "velto/update/update.h"

using namespace velto::update;

namespace {

std::string feed(std::initializer_list<std::pair<const char*, const char*>> items) {
    std::string xml =
        "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:velto=\"urn:velto:appcast\"><channel><title>Velto</title>";
    for (const auto& [version, display] : items) {
        xml += "<item><title>Velto</title><link>https://example.org/releases/";
        xml += version;
        xml += "</link><velto:version>";
        xml += version;
        xml += "</velto:version>";
        if (*display) {
            xml += "<velto:displayVersion>";
            xml += display;
            xml += "</velto:displayVersion>";
        }
        xml += "</item>";
    }
    return xml + "</channel></rss>";
}

// Where a framework keeps its date, and the threads it was written on.
struct DateStore {
    std::optional<QString> text;
    std::vector<QThread*> writers;
    void wire(FeedOptions& o) {
        o.readLastCheck = [this] { return text; };
        o.writeLastCheck = [this](const QString& t) {
            text = t;
            writers.push_back(QThread::currentThread());
        };
    }
};

FeedOptions loopback(const HttpStub& server, DateStore* dates = nullptr, const char* current = "1.2.0") {
    FeedOptions o;
    o.url = QUrl(QString::fromStdString(server.url()));
    o.currentVersion = QString::fromLatin1(current);
    o.allowLoopbackHttp = true;
    o.timeoutSeconds = 2;
    if (dates) dates->wire(o);
    return o;
}

class UpdateEnv : public ::testing::Environment {
public:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("velto-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("update-tests"));
        static int argc = 1;
        static char name[] = "update_feed_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    QCoreApplication* app_ = nullptr;
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new UpdateEnv);

}  // namespace

TEST(Versions, DottedNumericComparison) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {{"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0}, {"2.0", "10.0", -1},
                          {"1.0.1", "1.0", 1},    {"0.9", "0.10", -1}, {"1.2.3", "1.2.3", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.want) << c.a << " " << c.b;
}

TEST(Feed, ParsesItemsAndPicksNewestAboveCurrent) {
    const ParsedFeed parsed =
        parseFeed(QByteArray::fromStdString(feed({{"1.2.9", ""}, {"1.2.10", "1.2.10 beta"}, {"1.1", ""}})));
    ASSERT_FALSE(parsed.error);
    ASSERT_EQ(parsed.items.size(), 3u);
    EXPECT_EQ(parsed.items[0].displayVersion, "1.2.9");  // falls back to the version
    const auto best = newestAbove(parsed.items, QStringLiteral("1.2.0"));
    ASSERT_TRUE(best);
    EXPECT_EQ(best->displayVersion, "1.2.10 beta");
    EXPECT_EQ(best->link, QUrl("https://example.org/releases/1.2.10"));
    EXPECT_FALSE(newestAbove(parsed.items, QStringLiteral("1.2.10")));
}

TEST(Feed, MalformedOrForeignDocumentsAreErrors) {
    EXPECT_TRUE(parseFeed("<rss><channel><item>").error);
    EXPECT_TRUE(parseFeed("<html><body>hi</body></html>").error);
    EXPECT_TRUE(parseFeed("").error);
}

TEST(Fetch, LoopbackServerCases) {
    HttpStub server;
    struct Case {
        const char* name;
        int status;
        std::string body;
        int delayMs;
        bool wantUpdate;
        bool wantError;
    };
    const Case cases[] = {
        {"newer", 200, feed({{"1.3.0", "1.3"}}), 0, true, false},
        {"equal", 200, feed({{"1.2.0", ""}}), 0, false, false},
        {"older", 200, feed({{"1.1.9", ""}}), 0, false, false},
        {"http 500", 500, "oops", 0, false, true},
        {"malformed", 200, "<rss><channel><item><velto:version>", 0, false, true},
        {"oversized", 200, std::string(1536 * 1024, 'x'), 0, false, true},
        {"slow", 200, feed({{"9.0", ""}}), 4000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond(c.status, c.body, c.delayMs);
        const FeedResult r = fetchFeed(loopback(server));
        EXPECT_EQ(r.update.has_value(), c.wantUpdate);
        EXPECT_EQ(r.error.has_value(), c.wantError);
    }
}

TEST(Fetch, RefusesPlainHttpOutsideLoopbackWithoutContact) {
    FeedOptions o;
    o.url = QUrl("http://example.org/appcast.xml");
    o.allowLoopbackHttp = true;
    const FeedResult r = fetchFeed(o);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "the update feed address must use HTTPS");

    HttpStub server;
    FeedOptions strict = loopback(server);
    strict.allowLoopbackHttp = false;
    EXPECT_TRUE(fetchFeed(strict).error);
    EXPECT_EQ(server.requests(), 0);
}

namespace {
struct Recorder : UpdateDelegate {
    std::vector<std::string> calls;
    void foundUpdate(const QString& v) override { calls.push_back("found " + v.toStdString()); }
    void noUpdateFound() override { calls.push_back("none"); }
    void cycleFinished(const std::optional<QString>& e) override { calls.push_back(e ? "finished error" : "finished"); }
};
}  // namespace

TEST(Framework, NoFeedConfiguredContactsNothing) {
    FeedUpdateFramework framework(FeedOptions{});
    Recorder rec;
    framework.setDelegate(&rec);
    EXPECT_FALSE(framework.canCheck());
    framework.probe();
    framework.waitForIdle();
    EXPECT_TRUE(rec.calls.empty());
}

// The date is kept through the store the app hands in, written on the
// framework's own thread after the check: never by Qt's settings writer
// from the worker, behind the back of the one that writes the settings file.
TEST(Framework, ChecksReportPersistTheDateAndReEnable) {
    const QString settingsFile = QSettings().fileName();
    const bool hadFile = QFile::exists(settingsFile);
    const QDateTime fileTime = QFileInfo(settingsFile).lastModified();
    HttpStub server;
    server.respond(500, "down");
    Recorder rec;
    DateStore dates;
    {
        FeedUpdateFramework framework(loopback(server, &dates));
        framework.setDelegate(&rec);
        EXPECT_FALSE(framework.lastCheckDate());
        std::vector<bool> canCheck;
        QObject::connect(&framework, &UpdateFramework::canCheckChanged, [&](bool c) { canCheck.push_back(c); });
        framework.probe();
        EXPECT_FALSE(framework.canCheck());  // one check at a time
        framework.waitForIdle();
        EXPECT_TRUE(dates.writers.empty()) << "stored from the worker";
        QCoreApplication::processEvents();
        EXPECT_EQ(rec.calls, (std::vector<std::string>{"finished error"}));
        EXPECT_EQ(canCheck, (std::vector<bool>{false, true}));
        EXPECT_TRUE(framework.lastCheckDate());
        EXPECT_EQ(dates.writers, std::vector<QThread*>{framework.thread()});
    }
    EXPECT_EQ(QFile::exists(settingsFile), hadFile) << "Qt's settings writer was used";
    EXPECT_EQ(QFileInfo(settingsFile).lastModified(), fileTime) << "Qt's settings writer was used";
    // A later launch reads the stored date.
    FeedUpdateFramework again(loopback(server, &dates));
    ASSERT_TRUE(again.lastCheckDate());
    EXPECT_LE(again.lastCheckDate()->secsTo(QDateTime::currentDateTimeUtc()), 5);

    server.respond(200, feed({{"2.0.0", "2.0"}}));
    again.setDelegate(&rec);
    again.probe();
    again.waitForIdle();
    EXPECT_EQ(rec.calls.back(), "finished");
    EXPECT_EQ(rec.calls[rec.calls.size() - 2], "found 2.0");
}

TEST(Framework, StoredDateThatCannotBeReadIsNone) {
    DateStore dates;
    dates.text = QStringLiteral("not a date");
    FeedOptions options;
    dates.wire(options);
    FeedUpdateFramework framework(options);
    EXPECT_FALSE(framework.lastCheckDate());
}

TEST(Framework, OnlyAUserCheckReportsItsResult) {
    HttpStub server;
    server.respond(200, feed({{"1.1", ""}}));
    DateStore dates;
    FeedUpdateFramework framework(loopback(server, &dates));
    struct : Recorder {
        void userCheckFinished(const FeedResult& r) override {
            calls.push_back(r.error ? "user error" : r.update ? "user found" : "user none");
        }
    } rec;
    framework.setDelegate(&rec);
    framework.probe();
    framework.waitForIdle();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"none", "finished"}));
    QCoreApplication::processEvents();  // the check is no longer running
    framework.check();
    framework.waitForIdle();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"none", "finished", "none", "finished", "user none"}));
}
