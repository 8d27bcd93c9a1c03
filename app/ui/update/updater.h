// The app's thin wrapper around the update framework: it starts the
// framework, probes quietly two seconds after launch and publishes the
// latest version found and the date of the last check.
#pragma once

#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

#include "velto/engine/clock.h"
#include "velto/update/update.h"

namespace velto {

class Updater final : public QObject, public update::UpdateDelegate {
    Q_OBJECT
public:
    Updater(std::unique_ptr<update::UpdateFramework> framework, engine::Scheduler& scheduler,
            QObject* parent = nullptr);
    // The production framework over the feed configured at build time.
    Updater();
    ~Updater() override;

    // The application's own version, or "—" when it has none.
    static QString currentVersion();

    update::UpdateFramework* controller() const { return controller_.get(); }
    const std::optional<QString>& latestVersion() const { return latestVersion_; }
    const std::optional<QDateTime>& lastCheckDate() const { return lastCheckDate_; }
    bool canCheckForUpdates() const { return controller_ && controller_->canCheck(); }
    bool hasFeed() const { return controller_ && controller_->hasFeed(); }
    void checkForUpdates();

    // Framework callbacks: any thread; each only queues its change.
    void foundUpdate(const QString& displayVersion) override;
    void noUpdateFound() override;
    void cycleFinished(const std::optional<QString>& error) override;
    void userCheckFinished(const update::FeedResult& result) override;

signals:
    void latestVersionChanged();
    void lastCheckDateChanged();
    void canCheckForUpdatesChanged(bool canCheck);
    // A check the user asked for began, and what it found.
    void userCheckStarted();
    void userCheckEnded(const velto::update::FeedResult& result);

private:
    void setLatestVersion(const QString& version);

    engine::Scheduler& scheduler_;
    std::unique_ptr<update::UpdateFramework> controller_;
    std::optional<QString> latestVersion_;
    std::optional<QDateTime> lastCheckDate_;
    engine::Scheduler::TaskId probeTask_ = 0;
};

}  // namespace velto
