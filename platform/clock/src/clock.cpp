#include "velto/clock/clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velto::clock {

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

double SystemClock::monotonic() const {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

struct QtScheduler::Entry {
    QTimer timer;
    std::function<void()> task;
};

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {}
QtScheduler::~QtScheduler() = default;

Scheduler::TaskId QtScheduler::start(double seconds, bool repeat, std::function<void()> task) {
    const TaskId id = next_++;
    auto entry = std::make_unique<Entry>();
    entry->task = std::move(task);
    entry->timer.setSingleShot(!repeat);
    entry->timer.setTimerType(Qt::PreciseTimer);
    entry->timer.setInterval(static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0)));
    QObject::connect(&entry->timer, &QTimer::timeout, this, [this, id, repeat] {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        if (repeat) {
            auto task = it->second->task;  // the task may cancel itself
            task();
            return;
        }
        auto entry = std::move(it->second);
        timers_.erase(it);
        entry->task();
    });
    entry->timer.start();
    timers_.emplace(id, std::move(entry));
    return id;
}

Scheduler::TaskId QtScheduler::after(double seconds, std::function<void()> task) {
    return start(seconds, false, std::move(task));
}

Scheduler::TaskId QtScheduler::every(double seconds, std::function<void()> task) {
    return start(seconds, true, std::move(task));
}

void QtScheduler::cancel(TaskId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Deleting a QTimer from inside its own timeout is unsafe; let the event loop do it.
    auto* entry = it->second.release();
    timers_.erase(it);
    entry->timer.stop();
    QTimer::singleShot(0, [entry] { delete entry; });
}

bool QtScheduler::isActive(TaskId id) const { return timers_.count(id) != 0; }

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

Scheduler& mainScheduler() {
    static QtScheduler* scheduler = new QtScheduler();  // lives for the process
    return *scheduler;
}

ManualTime::ManualTime(QDateTime start) : wallStart_(std::move(start)) {}

QDateTime ManualTime::now() const {
    return wallStart_.addMSecs(static_cast<qint64>(std::llround((t_ + wallOffset_) * 1000.0)));
}

Scheduler::TaskId ManualTime::after(double seconds, std::function<void()> task) {
    const TaskId id = next_++;
    tasks_.emplace(id, Task{t_ + std::max(0.0, seconds), 0.0, std::move(task)});
    return id;
}

Scheduler::TaskId ManualTime::every(double seconds, std::function<void()> task) {
    const TaskId id = next_++;
    const double interval = std::max(seconds, 1e-6);
    tasks_.emplace(id, Task{t_ + interval, interval, std::move(task)});
    return id;
}

void ManualTime::cancel(TaskId id) { tasks_.erase(id); }

bool ManualTime::isActive(TaskId id) const { return tasks_.count(id) != 0; }

void ManualTime::advance(double seconds) {
    const double end = t_ + std::max(0.0, seconds);
    for (;;) {
        auto due = tasks_.end();
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            if (it->second.due <= end + 1e-12 && (due == tasks_.end() || it->second.due < due->second.due)) due = it;
        }
        if (due == tasks_.end()) break;
        t_ = std::max(t_, due->second.due);
        const TaskId id = due->first;
        auto fn = due->second.fn;
        if (due->second.interval > 0) {
            due->second.due += due->second.interval;
        } else {
            tasks_.erase(due);
        }
        fn();
        (void)id;
    }
    t_ = end;
}

void ManualTime::setWallClock(const QDateTime& when) {
    wallOffset_ = static_cast<double>(wallStart_.msecsTo(when)) / 1000.0 - t_;
}

DayChangeNotifier::DayChangeNotifier(Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), clock_(clock), scheduler_(scheduler), day_(clock.now().date()) {
    armMidnight();
    poll_ = scheduler_.every(60.0, [this] { check(); });
}

DayChangeNotifier::~DayChangeNotifier() {
    scheduler_.cancel(midnight_);
    scheduler_.cancel(poll_);
}

void DayChangeNotifier::armMidnight() {
    scheduler_.cancel(midnight_);
    const QDateTime now = clock_.now();
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // A little past midnight, so the new date is already in force when it fires.
    const double wait = static_cast<double>(now.msecsTo(midnight)) / 1000.0 + 0.05;
    midnight_ = scheduler_.after(std::max(wait, 1.0), [this] { check(); });
}

void DayChangeNotifier::check() {
    const QDate today = clock_.now().date();
    armMidnight();
    if (today == day_) return;
    day_ = today;
    emit dayChanged(today);
}

}  // namespace velto::clock
