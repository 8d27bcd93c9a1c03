// Announces a new local day: a timer armed for the next local midnight and a
// check every minute that catches suspend, clock and time-zone changes.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>

#include "velto/engine/clock.h"

namespace velto {

inline QDateTime toQDateTime(engine::WallTime t) {
    return QDateTime::fromMSecsSinceEpoch(engine::toMSecsSinceEpoch(t));
}

class DayChangeNotifier final : public QObject {
    Q_OBJECT
public:
    explicit DayChangeNotifier(engine::Scheduler& scheduler, QObject* parent = nullptr);
    ~DayChangeNotifier() override;
    QDate currentDay() const { return day_; }
    // Re-reads the local day; emits dayChanged when it moved.
    void check();

signals:
    void dayChanged(QDate day);

private:
    void arm();
    engine::Scheduler& scheduler_;
    QDate day_;
    engine::Scheduler::TaskId midnight_ = 0;
    engine::Scheduler::TaskId poll_ = 0;
};

}  // namespace velto
