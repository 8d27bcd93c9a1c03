// The optional transcript history: newest first, trimmed by the retention
// setting and a cap of 5000, kept in "history.v1.json" under the app's data
// folder. A save that cannot reach the disk (a full disk) leaves the file as
// it was, logs the failure and shows it, in the system's words, in
// saveError() until a save works. Copies a run killed mid-save left beside
// the file go at launch and on clear(); an id found twice in the file keeps
// its first entry.
// The store lives on the main thread; the file is written on a thread of its
// own, in the order asked, a save waiting behind another replaced by the
// newer state. Quitting the application waits for what was asked.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "velto/engine/clock.h"
#include "velto/engine/log_sink.h"

namespace velto {

// How long history entries stay; stored by case name in the settings document.
// Stored as "days7", "days30", "days90", "forever" (`unlimited`: Qt owns the
// word forever as a macro).
enum class HistoryRetention { days7, days30, days90, unlimited };

// Seconds of each retention period; none for `unlimited`.
std::optional<double> retentionPeriod(HistoryRetention retention);

struct TranscriptEntry {
    QUuid id;
    double date = 0;  // seconds since 2001-01-01 00:00:00 UTC
    QString raw;
    QString cleaned;
    QString appBundleId;
    QString appName;
    double audioSeconds = 0;
    bool inserted = false;
    bool operator==(const TranscriptEntry&) const = default;
};

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateOffset = 978307200.0;
double referenceSeconds(const QDateTime& when);
QDateTime fromReferenceSeconds(double seconds);

// "Application Support": the XDG data folder + "/app.velto.Velto"; empty when there is none.
QString applicationSupportFolder();

class TranscriptHistoryStore final : public QObject {
    Q_OBJECT
public:
    static constexpr int kCap = 5000;

    // `folder` holds the file; empty means memory only.
    TranscriptHistoryStore(HistoryRetention retention, const engine::Clock& clock, QString folder,
                           engine::LogSink& log = engine::LogSink::system(), QObject* parent = nullptr);
    explicit TranscriptHistoryStore(HistoryRetention retention);
    // Waits for the writer to finish what it was asked.
    ~TranscriptHistoryStore() override;

    const std::vector<TranscriptEntry>& entries() const { return entries_; }
    // The history window removes entries through this, then calls save().
    void setEntries(std::vector<TranscriptEntry> entries);

    void append(TranscriptEntry entry, HistoryRetention retention);
    void applyRetention(HistoryRetention retention);
    // How many entries applyRetention(retention) would remove now.
    std::size_t expiredCount(HistoryRetention retention) const;
    void clear();
    // Copies the list now; it is encoded and written on the writer's thread.
    void save();
    // Waits, up to `flushBound`, until every save and removal asked for so
    // far is done, then shows its outcome in saveError(). Also run when the
    // application is about to quit.
    void flush();
    static constexpr std::chrono::seconds flushBound{10};

    std::optional<QString> fileURL() const;
    // The file could not be read at launch; it was set aside then as
    // history.v1.json.corrupt (or, failing that, before the first save).
    bool unreadableAtLaunch() const { return unreadableAtLaunch_; }

    // Why the last save did not reach the disk, for the user; empty once one did.
    const QString& saveError() const { return saveError_; }

    // An entry's non-finite number is written as 0, and a null audioSeconds
    // (what older versions wrote for one) reads as 0: one such entry never
    // costs the others.
    static std::optional<std::vector<TranscriptEntry>> decode(const QByteArray& json);
    static QByteArray encode(const std::vector<TranscriptEntry>& entries);

signals:
    void entriesChanged();
    void saveErrorChanged();

private:
    class Writer;

    // Entries dated before it go under `retention`; none for unlimited.
    std::optional<double> cutoff(HistoryRetention retention) const;
    void prune(HistoryRetention retention);
    // Shows the outcome of the last write the writer finished, if not shown yet.
    void report();
    void setSaveError(const QString& reason);

    const engine::Clock& clock_;
    QString folder_;
    engine::LogSink& log_;
    QString saveError_;
    std::vector<TranscriptEntry> entries_;
    bool unreadableAtLaunch_ = false;
    std::unique_ptr<Writer> writer_;  // none for a store in memory only
};

}  // namespace velto
