#include "update/update_window.h"

#include "update/updater.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {
bool isWebLink(const QUrl& link) { return link.scheme() == u"https" || link.scheme() == u"http"; }
}  // namespace

UpdateWindow::UpdateWindow(const Updater& updater, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Velto"));
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("updateMessage"));
    message_->setTextFormat(Qt::PlainText);  // the feed's texts are outside input
    message_->setWordWrap(true);
    message_->setMinimumWidth(280);
    open_ = new QPushButton(QStringLiteral("Open Download Page"), this);
    open_->setObjectName(QStringLiteral("openDownloadPage"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(open_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message_);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(open_, &QPushButton::clicked, this, [this] {
        if (isWebLink(link_)) QDesktopServices::openUrl(link_);
    });
    showChecking();

    connect(&updater, &Updater::userCheckStarted, this, [this] {
        showChecking();
        show();
        raise();
        activateWindow();
    });
    connect(&updater, &Updater::userCheckEnded, this, [this](const update::FeedResult& result) {
        if (result.error) {
            showFailed(*result.error);
        } else if (result.update) {
            showAvailable(result.update->displayVersion, result.update->link);
        } else {
            showUpToDate();
        }
    });
}

void UpdateWindow::showChecking() {
    message_->setText(QStringLiteral("Checking for updates…"));
    open_->setVisible(false);
}

void UpdateWindow::showUpToDate() {
    message_->setText(QStringLiteral("You're up to date."));
    open_->setVisible(false);
}

void UpdateWindow::showAvailable(const QString& displayVersion, const QUrl& link) {
    message_->setText(QStringLiteral("Version %1 is available.").arg(displayVersion));
    link_ = link;
    open_->setVisible(isWebLink(link));
}

void UpdateWindow::showFailed(const QString& reason) {
    message_->setText(QStringLiteral("Couldn't check for updates: %1").arg(reason));
    open_->setVisible(false);
}

}  // namespace velto
