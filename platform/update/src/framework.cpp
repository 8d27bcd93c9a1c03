#include "velto/update/update.h"

namespace velto::update {

FeedUpdateFramework::FeedUpdateFramework(FeedOptions options, QObject* parent)
    : UpdateFramework(parent), options_(std::move(options)) {
    const std::optional<QString> stored = options_.readLastCheck ? options_.readLastCheck() : std::nullopt;
    const QDateTime date = QDateTime::fromString(stored.value_or(QString()), Qt::ISODateWithMs);
    if (date.isValid()) lastCheck_ = date;  // a corrupt value reads as none
}

FeedUpdateFramework::~FeedUpdateFramework() {
    stop_ = true;  // the transfer notices within a fraction of a second
    if (worker_.joinable()) worker_.join();
}

void FeedUpdateFramework::start() {}

std::optional<QDateTime> FeedUpdateFramework::lastCheckDate() const {
    std::lock_guard lock(dateMutex_);
    return lastCheck_;
}

bool FeedUpdateFramework::canCheck() const { return hasFeed() && !running_.load(); }

void FeedUpdateFramework::probe() { run(false); }

void FeedUpdateFramework::check() { run(true); }

void FeedUpdateFramework::run(bool userInitiated) {
    if (!canCheck()) return;
    if (worker_.joinable()) worker_.join();  // the previous check has finished
    running_ = true;
    emit canCheckChanged(false);
    worker_ = std::thread([this, userInitiated] { finish(fetchFeed(options_, &stop_), userInitiated); });
}

void FeedUpdateFramework::finish(const FeedResult& result, bool userInitiated) {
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
    }
    // Stored from the framework's thread, by the one writer of the settings; dropped once the framework is gone.
    QMetaObject::invokeMethod(
        this,
        [this, text = now.toString(Qt::ISODateWithMs)] {
            if (options_.writeLastCheck) options_.writeLastCheck(text);
        },
        Qt::QueuedConnection);
    if (delegate_) {
        delegate_->cycleFinished(result.error);
        if (userInitiated) delegate_->userCheckFinished(result);
    }
    running_ = false;
    QMetaObject::invokeMethod(
        this, [this] { emit canCheckChanged(canCheck()); }, Qt::QueuedConnection);
}

void FeedUpdateFramework::waitForIdle() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace velto::update
