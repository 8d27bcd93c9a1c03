// The view state of the history rows, kept by entry id because the list
// recycles its row widgets: raw shown, the two confirmations, the open
// popover. Main thread only; confirmations reset through the scheduler.
#pragma once

#include "velto/engine/clock.h"

#include <QHash>
#include <QObject>
#include <QUuid>

namespace velto::ui {

struct RowState {
    bool showRaw = false;
    bool copied = false;
    bool addingToDictionary = false;
    bool addedToDictionary = false;
    bool operator==(const RowState&) const = default;
};

class RowStates final : public QObject {
    Q_OBJECT
public:
    // How long "Copied" and "Added" stay.
    static constexpr engine::Duration confirmation = std::chrono::milliseconds(1500);

    explicit RowStates(engine::Scheduler& scheduler, QObject* parent = nullptr);
    ~RowStates() override;

    RowState state(const QUuid& id) const { return states_.value(id); }
    void toggleRaw(const QUuid& id);
    void setAddingToDictionary(const QUuid& id, bool on);
    // Each call schedules its own reset, never cancelled: two copies less
    // than the confirmation apart end it one confirmation after the first.
    void showCopied(const QUuid& id);
    void showAdded(const QUuid& id);
    // Every row back to its first state: collapsed, no confirmation.
    void clear();

signals:
    void stateChanged(const QUuid& id);

private:
    void update(const QUuid& id, bool RowState::*flag, bool on);
    void confirm(const QUuid& id, bool RowState::*flag);

    engine::Scheduler& scheduler_;
    QHash<QUuid, RowState> states_;  // rows in the default state are absent
    QList<engine::Scheduler::TaskId> resets_;
};

}  // namespace velto::ui
