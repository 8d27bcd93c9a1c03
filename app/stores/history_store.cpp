#include "history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "day_change.h"
#include "file_writes.h"
#include "uuid_text.h"
#include "velto/engine/private_folder.h"

namespace velto {

namespace {
constexpr auto kFileName = "history.v1.json";
constexpr auto kCorruptSuffix = ".corrupt";
// The writer's copy beside the file while it is written: a marker of our own
// before mkstemp's six letters, so a user's copy ("history.v1.json.backup")
// is never taken for one.
constexpr auto kTempMarker = ".velto-";
constexpr auto kTempSuffix = ".velto-XXXXXX";

// Removes the copies a run killed mid-write left in `folder`: the file's
// name, the marker and six letters or digits, as mkstemp names them; every
// other file stays.
void removeLeftovers(const QString& folder) {
    QDir dir(folder);
    const QString name = QLatin1String(kFileName) + QLatin1String(kTempMarker);
    const QStringList found = dir.entryList({name + QStringLiteral("??????")},
                                            QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QString& file : found) {
        const QStringView tail = QStringView(file).mid(name.size());
        const auto random = [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        };
        if (tail.size() == 6 && std::all_of(tail.begin(), tail.end(), random)) dir.remove(file);
    }
}
}  // namespace

std::optional<double> retentionPeriod(HistoryRetention retention) {
    switch (retention) {
    case HistoryRetention::days7: return 604800.0;
    case HistoryRetention::days30: return 2592000.0;
    case HistoryRetention::days90: return 7776000.0;
    case HistoryRetention::unlimited: return std::nullopt;
    }
    return std::nullopt;
}

double referenceSeconds(const QDateTime& when) {
    return static_cast<double>(when.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QDateTime fromReferenceSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround((seconds + kReferenceDateOffset) * 1000.0)));
}

QString applicationSupportFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/app.velto.Velto");
}

TranscriptHistoryStore::TranscriptHistoryStore(HistoryRetention retention)
    : TranscriptHistoryStore(retention, engine::Clock::system(), applicationSupportFolder()) {}

// The writer's thread: one job at a time, in the order posted. A job waiting
// when another is posted is replaced by it, keeping its removal: the newer
// state wins and a clear is never lost behind a later save.
class TranscriptHistoryStore::Writer {
public:
    struct Job {
        bool removeFirst = false;  // the file and its set-aside copy
        std::optional<std::vector<TranscriptEntry>> entries;  // then written, when given
    };
    struct Outcome {
        bool written;
        QString reason;
    };

    Writer(QString folder, bool keepCorrupt, std::function<void()> finished)
        : folder_(std::move(folder)), keepCorrupt_(keepCorrupt), finished_(std::move(finished)) {}

    ~Writer() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void post(Job job) {
        {
            const std::lock_guard lock(mutex_);
            if (pending_) job.removeFirst = job.removeFirst || pending_->removeFirst;
            pending_ = std::move(job);
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        changed_.notify_all();
    }

    bool waitIdle(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return !pending_ && !busy_; });
    }

    std::optional<Outcome> takeOutcome() {
        const std::lock_guard lock(mutex_);
        return std::exchange(outcome_, std::nullopt);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || pending_; });
            if (!pending_) return;  // stopping with nothing left to do
            Job job = std::move(*pending_);
            pending_.reset();
            busy_ = true;
            lock.unlock();
            std::optional<Outcome> outcome;
            if (job.removeFirst) remove();
            if (job.entries) {
                QString reason;
                const bool written = write(*job.entries, reason);
                outcome = Outcome{written, reason};
            }
            job = {};  // the copy of the list goes here, not under the lock
            lock.lock();
            busy_ = false;
            if (outcome) outcome_ = std::move(outcome);
            changed_.notify_all();
            if (outcome_) {
                lock.unlock();
                finished_();
                lock.lock();
            }
        }
    }

    QString path() const { return folder_ + u'/' + QLatin1String(kFileName); }

    void remove() {
        removeLeftovers(folder_);
        QFile::remove(path());
        QFile::remove(path() + QLatin1String(kCorruptSuffix));
        keepCorrupt_ = false;
    }

    // False when the file could not be written (the old one stays).
    bool write(const std::vector<TranscriptEntry>& entries, QString& reason) {
        const QString file = path();
        if (engine::makePrivateFolder(QFile::encodeName(folder_).toStdString()).has_value()) {
            reason = QStringLiteral("its folder could not be created");
            return false;
        }
        if (keepCorrupt_) {
            const QString corrupt = file + QLatin1String(kCorruptSuffix);
            QFile::remove(corrupt);
            if (!QFile::rename(file, corrupt) && QFile::exists(file)) {
                // never overwrite what we could not keep
                reason = QStringLiteral("the unreadable file could not be set aside");
                return false;
            }
            keepCorrupt_ = false;
        }
        const QByteArray target = QFile::encodeName(file);
        QByteArray temp = target + kTempSuffix;
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // private to the user
        if (fd < 0) {
            reason = systemError();
            return false;
        }
        // Every step checked: a short write or a failed sync must not take the good file's place.
        bool written = writeWhole(fd, encode(entries), reason);
        if (written && ::fsync(fd) != 0) {
            reason = systemError();
            written = false;
        }
        if (::close(fd) != 0 && written) {
            reason = systemError();
            written = false;
        }
        if (written && ::rename(temp.constData(), target.constData()) != 0) {
            reason = systemError();
            written = false;
        }
        if (!written) {
            ::unlink(temp.constData());
            return false;
        }
        return syncFolder(target, reason);
    }

    const QString folder_;
    bool keepCorrupt_;  // the writer's thread only, once started
    const std::function<void()> finished_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> pending_;
    std::optional<Outcome> outcome_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

TranscriptHistoryStore::TranscriptHistoryStore(HistoryRetention retention, const engine::Clock& clock, QString folder,
                                               engine::LogSink& log, QObject* parent)
    : QObject(parent), clock_(clock), folder_(std::move(folder)), log_(log) {
    bool keepCorrupt = false;
    if (fileURL()) removeLeftovers(folder_);
    if (const auto path = fileURL(); path && QFile::exists(*path)) {
        QFile file(*path);
        std::optional<std::vector<TranscriptEntry>> decoded;
        if (file.open(QIODevice::ReadOnly)) decoded = decode(file.readAll());
        if (decoded) {
            // An id twice (an edited or merged file) keeps its first entry: the windows show one row per id.
            QSet<QUuid> seen;
            std::erase_if(*decoded, [&](const TranscriptEntry& e) {
                if (seen.contains(e.id)) return true;
                seen.insert(e.id);
                return false;
            });
            entries_ = std::move(*decoded);
        } else {
            // Set aside now, so the next launch reads no file and says nothing
            // again; when that fails, the first save tries once more before
            // it would replace the file.
            file.close();
            const QString corrupt = *path + QLatin1String(kCorruptSuffix);
            QFile::remove(corrupt);
            keepCorrupt = !QFile::rename(*path, corrupt);
            unreadableAtLaunch_ = true;
        }
    }
    if (fileURL()) {
        // Posted to the main thread; dropped if the store is gone by then.
        writer_ = std::make_unique<Writer>(folder_, keepCorrupt, [this] {
            QMetaObject::invokeMethod(this, &TranscriptHistoryStore::report, Qt::QueuedConnection);
        });
        if (QCoreApplication* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, this, &TranscriptHistoryStore::flush);
    }
    applyRetention(retention);
}

TranscriptHistoryStore::~TranscriptHistoryStore() = default;

std::optional<QString> TranscriptHistoryStore::fileURL() const {
    if (folder_.isEmpty()) return std::nullopt;
    return folder_ + u'/' + QLatin1String(kFileName);
}

void TranscriptHistoryStore::setEntries(std::vector<TranscriptEntry> entries) {
    entries_ = std::move(entries);
    emit entriesChanged();
}

void TranscriptHistoryStore::append(TranscriptEntry entry, HistoryRetention retention) {
    if (entry.raw.isEmpty() && entry.cleaned.isEmpty()) return;
    entries_.insert(entries_.begin(), std::move(entry));
    emit entriesChanged();
    prune(retention);
    save();
}

std::optional<double> TranscriptHistoryStore::cutoff(HistoryRetention retention) const {
    const auto period = retentionPeriod(retention);
    if (!period) return std::nullopt;
    return referenceSeconds(toQDateTime(clock_.wallNow())) - *period;
}

std::size_t TranscriptHistoryStore::expiredCount(HistoryRetention retention) const {
    const auto before = cutoff(retention);
    if (!before) return 0;
    return std::size_t(
        std::count_if(entries_.begin(), entries_.end(), [&](const TranscriptEntry& e) { return e.date < *before; }));
}

void TranscriptHistoryStore::prune(HistoryRetention retention) {
    if (const auto before = cutoff(retention)) {
        std::erase_if(entries_, [&](const TranscriptEntry& e) { return e.date < *before; });
        emit entriesChanged();
    }
    if (entries_.size() > static_cast<size_t>(kCap)) {
        entries_.resize(kCap);
        emit entriesChanged();
    }
}

void TranscriptHistoryStore::applyRetention(HistoryRetention retention) {
    const size_t before = entries_.size();
    prune(retention);
    if (entries_.size() != before) save();
}

void TranscriptHistoryStore::clear() {
    entries_.clear();
    emit entriesChanged();
    if (writer_) writer_->post({true, std::nullopt});
}

void TranscriptHistoryStore::save() {
    if (writer_) writer_->post({false, entries_});
}

void TranscriptHistoryStore::flush() {
    if (!writer_) return;
    if (!writer_->waitIdle(flushBound))
        log_.write(engine::LogSink::Level::error, "history", "the history file was still being written");
    report();
}

void TranscriptHistoryStore::report() {
    const auto outcome = writer_->takeOutcome();
    if (!outcome) return;
    if (outcome->written) {
        setSaveError({});
        return;
    }
    log_.write(engine::LogSink::Level::error, "history",
               "save failed, the file keeps the entries saved before: " + outcome->reason.toStdString());
    setSaveError(QStringLiteral("The history could not be saved: %1").arg(outcome->reason));
}

void TranscriptHistoryStore::setSaveError(const QString& reason) {
    if (saveError_ == reason) return;
    saveError_ = reason;
    emit saveErrorChanged();
}

namespace {

std::optional<TranscriptEntry> decodeEntry(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const auto str = [&](const char* key) -> std::optional<QString> {
        const QJsonValue x = o.value(QLatin1String(key));
        if (!x.isString()) return std::nullopt;
        return x.toString();
    };
    const auto id = str("id");
    const auto raw = str("raw");
    const auto cleaned = str("cleaned");
    const auto bundle = str("appBundleId");
    const auto name = str("appName");
    const QJsonValue date = o.value(QLatin1String("date"));
    const QJsonValue seconds = o.value(QLatin1String("audioSeconds"));
    const QJsonValue inserted = o.value(QLatin1String("inserted"));
    if (!id || !raw || !cleaned || !bundle || !name || !date.isDouble() || !(seconds.isDouble() || seconds.isNull()) ||
        !inserted.isBool())
        return std::nullopt;
    const auto uuid = parseCanonicalUuid(*id);
    if (!uuid) return std::nullopt;
    return TranscriptEntry{
        *uuid, date.toDouble(), *raw, *cleaned, *bundle, *name, seconds.toDouble(0), inserted.toBool()};
}

}  // namespace

std::optional<std::vector<TranscriptEntry>> TranscriptHistoryStore::decode(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue list = doc.object().value(QLatin1String("entries"));
    if (!list.isArray()) return std::nullopt;
    std::vector<TranscriptEntry> out;
    const QJsonArray array = list.toArray();
    out.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue& v : array) {
        auto entry = decodeEntry(v);
        if (!entry) return std::nullopt;
        out.push_back(std::move(*entry));
    }
    return out;
}

QByteArray TranscriptHistoryStore::encode(const std::vector<TranscriptEntry>& entries) {
    // JSON has no NaN or infinity: Qt would write null, which the reader refuses.
    const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    QJsonArray array;
    for (const auto& e : entries) {
        array.append(QJsonObject{{QLatin1String("id"), canonicalUuidText(e.id)},
                                 {QLatin1String("date"), finite(e.date)},
                                 {QLatin1String("raw"), e.raw},
                                 {QLatin1String("cleaned"), e.cleaned},
                                 {QLatin1String("appBundleId"), e.appBundleId},
                                 {QLatin1String("appName"), e.appName},
                                 {QLatin1String("audioSeconds"), finite(e.audioSeconds)},
                                 {QLatin1String("inserted"), e.inserted}});
    }
    return QJsonDocument(QJsonObject{{QLatin1String("entries"), array}}).toJson(QJsonDocument::Compact);
}

}  // namespace velto
