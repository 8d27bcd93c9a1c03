#include "day_change.h"

#include <algorithm>

namespace velto {

namespace {
QDateTime localNow(const engine::Scheduler& s) { return toQDateTime(s.clock().wallNow()).toLocalTime(); }
}  // namespace

DayChangeNotifier::DayChangeNotifier(engine::Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler), day_(localNow(scheduler).date()) {
    arm();
}

DayChangeNotifier::~DayChangeNotifier() {
    scheduler_.cancel(midnight_);
    scheduler_.cancel(poll_);
}

void DayChangeNotifier::arm() {
    scheduler_.cancel(midnight_);
    scheduler_.cancel(poll_);
    const QDateTime now = localNow(scheduler_);
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // A little past midnight, so the new date is already in force when it fires.
    const qint64 wait = std::max<qint64>(now.msecsTo(midnight) + 50, 1000);
    midnight_ = scheduler_.after(std::chrono::milliseconds(wait), [this] { check(); });
    poll_ = scheduler_.after(std::chrono::seconds(60), [this] { check(); });
}

void DayChangeNotifier::check() {
    const QDate today = localNow(scheduler_).date();
    arm();
    if (today == day_) return;
    day_ = today;
    emit dayChanged(today);
}

}  // namespace velto
