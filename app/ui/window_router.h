// Opens the settings and history windows: each is made once, hidden on
// close and brought forward again; closing one never ends the process.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace velto::ui {

class WindowRouter {
public:
    using Factory = std::function<QWidget*()>;

    // Windows that have no factory yet open nothing.
    void setSettingsFactory(Factory factory) { settings_.factory = std::move(factory); }
    void setHistoryFactory(Factory factory) { history_.factory = std::move(factory); }

    QWidget* openSettings() { return open(settings_); }
    QWidget* openHistory() { return open(history_); }
    // By scene identifier: "history"; anything else opens nothing.
    QWidget* openWindow(const QString& id) { return id == QLatin1String("history") ? openHistory() : nullptr; }

private:
    struct Slot {
        Factory factory;
        std::unique_ptr<QWidget> window;
    };
    static QWidget* open(Slot& slot);

    Slot settings_;
    Slot history_;
};

}  // namespace velto::ui
