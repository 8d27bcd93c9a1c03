// The card inside the tray panel: the mark and status line, today's, the
// week's and all-time figures (or a start hint), the quick-mode picker, and
// Settings, History and Quit.
#pragma once

#include "stats_store.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QStackedWidget;
class QVBoxLayout;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class AppModel;

// formatDuration of the time dictation saved over typing at 40 words a
// minute; never negative, NaN counts as none.
QString timeSavedText(const DayStats& stats);

class StatsPanelView final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> dismiss;
        std::function<void()> openSettings;
        std::function<void(const QString& id)> openWindow;
        std::function<void()> quit;
    };

    static constexpr int cardWidth = 300;
    static constexpr int margin = 44;

    StatsPanelView(AppModel& model, Actions actions, QWidget* parent = nullptr);

    // Each time the panel opens; a new count ends a pending quit confirmation.
    void setShowCount(int count);
    bool confirmingQuit() const { return confirmingQuit_; }
    QComboBox* modePicker() const { return picker_; }

    // For tests: what the card shows.
    QString statusLine() const;
    bool showsHint() const;
    QString hintText() const;
    QStringList figures() const;
    void clickFooter(const QString& which);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshStats();
    void rebuildPicker();
    void setConfirmingQuit(bool on);
    QWidget* makeBlock(const QString& title);

    AppModel& model_;
    Actions actions_;
    design::StyledLabel* status_;
    design::StyledLabel* hint_;
    QWidget* blocks_;
    QList<QList<design::StyledLabel*>> values_;
    QComboBox* picker_;
    QStackedWidget* footer_;
    std::optional<int> showCount_;
    bool confirmingQuit_ = false;
};

}  // namespace velto::ui
