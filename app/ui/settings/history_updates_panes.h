// The History pane (keep history, retention, open and clear) and the Updates
// pane (current and latest version, last check, a check on request). The
// clear confirmation belongs to the window; this pane only asks for it.
#pragma once

#include "history_store.h"
#include "settings/settings_page.h"
#include "update/updater.h"

class QComboBox;
class QPushButton;

namespace velto::design {
class StyledLabel;
class ToggleRow;
}  // namespace velto::design

namespace velto::ui {

// Object names: "keepHistoryRow", "retentionPicker", "openHistoryButton",
// "clearHistoryButton".
class HistoryPane final : public SettingsPage {
    Q_OBJECT
public:
    HistoryPane(SettingsStore& settings, const TranscriptHistoryStore& history, QWidget* parent = nullptr);

signals:
    void historyRequested();
    void clearRequested();

protected:
    void refresh() override;

private:
    void chooseRetention(HistoryRetention retention, const QString& label);

    const TranscriptHistoryStore& history_;
    design::ToggleRow* keep_;
    QComboBox* retention_;
    QPushButton* clear_;
};

// Object names: "currentVersion", "latestVersion", "upToDate",
// "lastChecked", "checkForUpdatesButton", "noFeedHint" (under the button,
// shown while the build has no update feed).
class UpdatesPane final : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesPane(Updater& updater, QWidget* parent = nullptr);

    static constexpr int latestSpacing = 8;

    // The framework's "can check now" is read again on every refresh.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Updater& updater_;
    design::StyledLabel* latest_;
    design::StyledLabel* upToDate_;
    design::StyledLabel* lastChecked_;
    QPushButton* check_;
    QWidget* noFeed_;
};

}  // namespace velto::ui
