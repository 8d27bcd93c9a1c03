// Our stand-in for an application-update framework: it reads an appcast
// feed, remembers when it last checked and tells its delegate what it found.
// It only checks: nothing is ever downloaded or run.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velto::update {

// One release in the feed.
struct FeedItem {
    QString version;  // compared as dotted numbers
    QString displayVersion;  // shown to the user
    QUrl link;  // the release page
};

struct FeedResult {
    std::optional<FeedItem> update;  // set when a newer release exists
    std::optional<QString> error;
};

// Callbacks may arrive on any thread.
class UpdateDelegate {
public:
    virtual ~UpdateDelegate() = default;
    virtual void foundUpdate(const QString& displayVersion) = 0;
    virtual void noUpdateFound() = 0;
    virtual void cycleFinished(const std::optional<QString>& error) = 0;
    // After cycleFinished, for a check the user asked for: what it found.
    virtual void userCheckFinished(const FeedResult&) {}
};

// What the app's wrapper relies on; tests put a fake behind it.
class UpdateFramework : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setDelegate(UpdateDelegate* delegate) = 0;
    virtual void start() = 0;
    virtual std::optional<QDateTime> lastCheckDate() const = 0;
    // Looks for updates without showing anything.
    virtual void probe() = 0;
    virtual bool canCheck() const = 0;
    // False for a build without a feed: no check can ever start.
    virtual bool hasFeed() const { return true; }
    // A check the user asked for: its outcome also reaches userCheckFinished.
    virtual void check() = 0;

signals:
    void canCheckChanged(bool canCheck);
};

// -1, 0 or 1 comparing dotted numeric versions ("1.2.10" > "1.2.9"); a
// missing or non-numeric component counts as 0.
int compareVersions(const QString& a, const QString& b);

struct ParsedFeed {
    std::vector<FeedItem> items;
    std::optional<QString> error;  // malformed XML or not a feed
};
ParsedFeed parseFeed(const QByteArray& xml);

// The newest item above `current`, if any.
std::optional<FeedItem> newestAbove(const std::vector<FeedItem>& items, const QString& current);

struct FeedOptions {
    QUrl url;  // empty: no feed configured
    QString currentVersion;
    // Where the date of the last check is kept, as ISO 8601 text: read once
    // at construction and written after each check, both on the thread the
    // framework lives on (the app's settings have one writer, on the main
    // thread). Unset: the date is kept for this run only.
    std::function<std::optional<QString>()> readLastCheck;
    std::function<void(const QString&)> writeLastCheck;
    long timeoutSeconds = 30;
    long long maxBytes = 1 << 20;
    bool allowLoopbackHttp = false;  // tests only: plain http to 127.0.0.1
};

// Fetches `options.url` and picks the newest release. Blocks; never throws.
// `stop` aborts the transfer within a fraction of a second.
FeedResult fetchFeed(const FeedOptions& options, const std::atomic<bool>* stop = nullptr);

// The production framework: one check at a time on a worker thread.
class FeedUpdateFramework final : public UpdateFramework {
    Q_OBJECT
public:
    explicit FeedUpdateFramework(FeedOptions options, QObject* parent = nullptr);
    ~FeedUpdateFramework() override;

    void setDelegate(UpdateDelegate* delegate) override { delegate_ = delegate; }
    void start() override;
    std::optional<QDateTime> lastCheckDate() const override;
    void probe() override;
    bool canCheck() const override;
    bool hasFeed() const override { return !options_.url.isEmpty(); }
    void check() override;

    // Waits for a running check (tests).
    void waitForIdle();

private:
    void run(bool userInitiated);
    void finish(const FeedResult& result, bool userInitiated);

    FeedOptions options_;
    UpdateDelegate* delegate_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread worker_;
    mutable std::mutex dateMutex_;
    std::optional<QDateTime> lastCheck_;
};

}  // namespace velto::update
