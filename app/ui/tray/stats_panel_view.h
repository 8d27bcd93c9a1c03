// The card inside the tray panel: the mark and status line, today's, the
// week's and all-time figures (or a start hint), the quick-mode picker, and
// Settings, History and Quit.
#pragma once

#include "settings_store.h"
#include "stats_store.h"
#include "tray/status_source.h"

#include <QWidget>

class QComboBox;
class QStackedWidget;
class QVBoxLayout;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

// formatDuration of the time dictation saved over typing at 40 words a
// minute; never negative, NaN counts as none.
QString timeSavedText(const DayStats& stats);

// Widgets carry object names for tests: "statusLine", "firstUseHint",
// "modePicker", "settingsButton", "historyButton", "quitButton",
// "cancelQuitButton", "confirmQuitButton", and "figures" around the values.
class StatsPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 300;

    StatsPanelView(const StatsStore& stats, SettingsStore& settings, const StatusSource& status,
                   QWidget* parent = nullptr);

    // Each time the panel opens; a new count ends a pending quit confirmation.
    void setShowCount(int count);
    // Off in a panel cut to the card, where the margin does not show.
    void setShadowVisible(bool visible);
    bool shadowVisible() const { return shadowVisible_; }
    bool confirmingQuit() const { return confirmingQuit_; }
    // The nine values, row by row: words, fillers cut, time saved.
    QStringList figures() const;
    // While the desktop refuses the hotkey, the start hint names no key:
    // the status line says to choose another.
    void showHotkeyRefused(bool refused);

signals:
    void settingsRequested();
    void historyRequested();
    void quitConfirmed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshStats();
    void rebuildPicker();
    void setConfirmingQuit(bool on);
    QWidget* makeBlock(const QString& title);

    const StatsStore& stats_;
    SettingsStore& settings_;
    design::StyledLabel* status_;
    design::StyledLabel* hint_;
    QWidget* blocks_;
    QList<QList<design::StyledLabel*>> values_;
    QComboBox* picker_;
    QStackedWidget* footer_;
    std::optional<int> showCount_;
    bool confirmingQuit_ = false;
    bool shadowVisible_ = true;
    bool hotkeyRefused_ = false;
};

}  // namespace velto::ui
