// A plain tray icon that opens the statistics card as a popup; stands in
// until the animated status item is wired.
#pragma once

#include "app_seams.h"

#include <QObject>

#include <memory>

class QSystemTrayIcon;

namespace velto::ui {

class StatsPanelView;

class TrayStatusItem final : public QObject, public StatusItemApi {
    Q_OBJECT
public:
    explicit TrayStatusItem(AppModel& model);
    ~TrayStatusItem() override;
    void flashInserted() override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void togglePanel();
    void refreshIcon();

    AppModel& model_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QWidget> panel_;
    StatsPanelView* view_ = nullptr;
    int showCount_ = 0;
};

}  // namespace velto::ui
