// The status line the tray card shows: the composition root's idle status,
// announced on every change. Main thread only.
#pragma once

#include <QObject>
#include <QString>

namespace velto::ui {

class StatusSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString status() const = 0;

signals:
    void statusChanged();
};

}  // namespace velto::ui
