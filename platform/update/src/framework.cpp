#include <QSettings>

#include "update_dialog.h"
#include "velto/update/update.h"

namespace velto::update {

FeedUpdateFramework::FeedUpdateFramework(FeedOptions options, QObject* parent)
    : UpdateFramework(parent), options_(std::move(options)) {
    const QVariant stored = QSettings().value(options_.settingsKey);
    const QDateTime date = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
    if (date.isValid()) lastCheck_ = date;  // a corrupt value reads as none
}

FeedUpdateFramework::~FeedUpdateFramework() {
    stop_ = true;  // the transfer notices within a fraction of a second
    if (worker_.joinable()) worker_.join();
    delete dialog_;
}

void FeedUpdateFramework::start() {}

std::optional<QDateTime> FeedUpdateFramework::lastCheckDate() const {
    std::lock_guard lock(dateMutex_);
    return lastCheck_;
}

bool FeedUpdateFramework::canCheck() const { return !options_.url.isEmpty() && !running_.load(); }

void FeedUpdateFramework::probe() { run(false); }

void FeedUpdateFramework::checkWithUi() { run(true); }

void FeedUpdateFramework::run(bool withUi) {
    if (!canCheck()) return;
    if (worker_.joinable()) worker_.join();  // the previous check has finished
    running_ = true;
    emit canCheckChanged(false);
    if (withUi) {
        if (!dialog_) dialog_ = new UpdateDialog();
        dialog_->showChecking();
        dialog_->show();
        dialog_->raise();
        dialog_->activateWindow();
    }
    worker_ = std::thread([this, withUi] { finish(fetchFeed(options_, &stop_), withUi); });
}

void FeedUpdateFramework::finish(const FeedResult& result, bool withUi) {
    if (!result.error) {
        if (delegate_) {
            if (result.update) {
                delegate_->foundUpdate(result.update->displayVersion);
            } else {
                delegate_->noUpdateFound();
            }
        }
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        std::lock_guard lock(dateMutex_);
        lastCheck_ = now;
        QSettings settings;
        settings.setValue(options_.settingsKey, now.toString(Qt::ISODateWithMs));
        settings.sync();
    }
    if (delegate_) delegate_->cycleFinished(result.error);
    running_ = false;
    QMetaObject::invokeMethod(
        this,
        [this, result, withUi] {
            if (withUi && dialog_) {
                if (result.error) {
                    dialog_->showFailed(*result.error);
                } else if (result.update) {
                    dialog_->showAvailable(result.update->displayVersion, result.update->link);
                } else {
                    dialog_->showUpToDate();
                }
            }
            emit canCheckChanged(canCheck());
        },
        Qt::QueuedConnection);
}

void FeedUpdateFramework::waitForIdle() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace velto::update
