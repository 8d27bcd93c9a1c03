#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

namespace velto::update {

// The small window of a check the user asked for.
class UpdateDialog final : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr);
    void showChecking();
    void showUpToDate();
    void showAvailable(const QString& displayVersion, const QUrl& link);
    void showFailed(const QString& reason);

    QString message() const;
    bool canOpenDownloadPage() const;

private:
    QLabel* message_;
    QPushButton* open_;
    QUrl link_;
};

}  // namespace velto::update
