#include "history/row_states.h"

namespace velto::ui {

RowStates::RowStates(engine::Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

// The scheduler outlives the window: pending resets must not call into it.
RowStates::~RowStates() {
    for (const auto id : resets_) scheduler_.cancel(id);
}

void RowStates::update(const QUuid& id, bool RowState::*flag, bool on) {
    RowState s = states_.value(id);
    if (s.*flag == on) return;
    s.*flag = on;
    if (s == RowState{}) {
        states_.remove(id);
    } else {
        states_.insert(id, s);
    }
    emit stateChanged(id);
}

void RowStates::toggleRaw(const QUuid& id) { update(id, &RowState::showRaw, !state(id).showRaw); }

void RowStates::setAddingToDictionary(const QUuid& id, bool on) { update(id, &RowState::addingToDictionary, on); }

void RowStates::confirm(const QUuid& id, bool RowState::*flag) {
    update(id, flag, true);
    auto task = std::make_shared<engine::Scheduler::TaskId>();
    *task = scheduler_.after(confirmation, [this, id, flag, task] {
        resets_.removeOne(*task);
        update(id, flag, false);
    });
    resets_ << *task;
}

void RowStates::clear() {
    const QList<QUuid> ids = states_.keys();
    states_.clear();
    for (const QUuid& id : ids) emit stateChanged(id);
}

void RowStates::showCopied(const QUuid& id) { confirm(id, &RowState::copied); }

void RowStates::showAdded(const QUuid& id) { confirm(id, &RowState::addedToDictionary); }

}  // namespace velto::ui
