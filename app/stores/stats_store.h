// Daily dictation statistics: words, fillers removed, seconds and sessions
// per local day (at most 90 days) and for all time, under "velto.stats.v1".
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "day_change.h"
#include "user_defaults.h"
#include "velto/engine/clock.h"

namespace velto {

struct DayStats {
    std::int64_t words = 0;
    std::int64_t fillersRemoved = 0;
    double dictationSeconds = 0;
    std::int64_t sessions = 0;
    bool operator==(const DayStats&) const = default;
    DayStats& operator+=(const DayStats& o);
};

// Words: maximal runs of grapheme clusters whose first scalar is not White_Space.
std::int64_t countWords(const QString& text);
// Matches of the filler expression (um, uh, er, hmm, mhm, "you know", "i mean").
std::int64_t countFillers(const QString& text);
// "45s", "2m 05s", "1h 02m".
QString formatDuration(double seconds);

// Decimal numbers with the grouping of the user's locale.
class DecimalFormatter {
public:
    virtual ~DecimalFormatter() = default;
    virtual QString string(std::int64_t value) const = 0;
};
const DecimalFormatter& decimalFormatter();

class StatsStore final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kKey = "velto.stats.v1";
    static constexpr int kMaxDays = 90;

    StatsStore(engine::Scheduler& scheduler, DefaultsDomain& defaults, QObject* parent = nullptr);
    StatsStore();

    const std::map<QString, DayStats>& days() const { return days_; }
    const DayStats& lifetime() const { return lifetime_; }
    const QString& todayKey() const { return todayKey_; }

    void record(const QString& raw, const QString& final, double seconds);
    DayStats today() const;
    DayStats lastSevenDays() const;
    void dayDidChange();

    static QString dayKey(const QDateTime& when);

    // The document codec; none when the bytes do not decode.
    struct Persisted {
        std::map<QString, DayStats> days;
        DayStats lifetime;
    };
    static std::optional<Persisted> decode(const QByteArray& json);
    static QByteArray encode(const Persisted& doc);

signals:
    void daysChanged();
    void lifetimeChanged();
    void todayKeyChanged();

private:
    void prune();
    void save();

    QDateTime now() const;

    engine::Scheduler& scheduler_;
    DefaultsDomain& defaults_;
    std::map<QString, DayStats> days_;
    DayStats lifetime_;
    QString todayKey_;
    bool keepRejected_ = false;
    DayChangeNotifier dayNotifier_;
};

}  // namespace velto
