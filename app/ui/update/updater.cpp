#include "update/updater.h"

#include <QCoreApplication>
#include <QUrl>

#include "user_defaults.h"

namespace velto {

namespace {
std::unique_ptr<update::UpdateFramework> productionFramework() {
    update::FeedOptions options;
    options.url = QUrl(QStringLiteral(VELTO_UPDATE_FEED_URL));
    options.currentVersion = Updater::currentVersion();
    // Through the settings' one writer, on the main thread.
    static const QString key = QStringLiteral("velto.update.lastCheckDate");
    options.readLastCheck = []() -> std::optional<QString> {
        const auto stored = DefaultsDomain::standard().readDocument(key);
        if (!stored) return std::nullopt;
        return QString::fromUtf8(*stored);
    };
    options.writeLastCheck = [](const QString& text) { DefaultsDomain::standard().writeDocument(key, text.toUtf8()); };
    return std::make_unique<update::FeedUpdateFramework>(options);
}
}  // namespace

Updater::Updater() : Updater(productionFramework(), engine::Scheduler::main()) {}

Updater::Updater(std::unique_ptr<update::UpdateFramework> framework, engine::Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {
    controller_ = std::move(framework);
    controller_->setDelegate(this);
    controller_->start();
    connect(controller_.get(), &update::UpdateFramework::canCheckChanged, this, &Updater::canCheckForUpdatesChanged);
    lastCheckDate_ = controller_->lastCheckDate();
    probeTask_ = scheduler_.after(std::chrono::seconds(2), [this] {
        probeTask_ = 0;
        controller_->probe();
    });
}

Updater::~Updater() {
    scheduler_.cancel(probeTask_);
    // Joins any check in flight while this delegate is still whole.
    controller_.reset();
}

QString Updater::currentVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("—") : version;
}

void Updater::checkForUpdates() {
    if (!canCheckForUpdates()) return;
    emit userCheckStarted();
    controller_->check();
}

void Updater::foundUpdate(const QString& displayVersion) {
    QMetaObject::invokeMethod(
        this, [this, displayVersion] { setLatestVersion(displayVersion); }, Qt::QueuedConnection);
}

void Updater::noUpdateFound() {
    QMetaObject::invokeMethod(
        this, [this] { setLatestVersion(currentVersion()); }, Qt::QueuedConnection);
}

void Updater::cycleFinished(const std::optional<QString>&) {
    QMetaObject::invokeMethod(
        this,
        [this] {
            lastCheckDate_ = controller_ ? controller_->lastCheckDate() : std::nullopt;
            emit lastCheckDateChanged();
        },
        Qt::QueuedConnection);
}

void Updater::userCheckFinished(const update::FeedResult& result) {
    QMetaObject::invokeMethod(
        this, [this, result] { emit userCheckEnded(result); }, Qt::QueuedConnection);
}

void Updater::setLatestVersion(const QString& version) {
    latestVersion_ = version;
    emit latestVersionChanged();
}

}  // namespace velto
