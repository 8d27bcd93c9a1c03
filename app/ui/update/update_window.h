// The small window of an update check the user asked for: "Checking for
// updates…", then what the check found. It follows the wrapper's signals.
#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

namespace velto {

class Updater;

class UpdateWindow final : public QDialog {
    Q_OBJECT
public:
    explicit UpdateWindow(const Updater& updater, QWidget* parent = nullptr);

    void showChecking();
    void showUpToDate();
    void showAvailable(const QString& displayVersion, const QUrl& link);
    void showFailed(const QString& reason);
    void showMessage(const QString& text, bool canOpen);

private:
    QLabel* message_;
    QPushButton* open_;
    QUrl link_;
};

}  // namespace velto
