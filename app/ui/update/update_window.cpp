#include "update/update_window.h"

#include "update/updater.h"

#include "velto/design/focus_mark.h"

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
    design::FocusMarks::install(this);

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

void UpdateWindow::showChecking() { showMessage(QStringLiteral("Checking for updates…"), false); }

void UpdateWindow::showUpToDate() { showMessage(QStringLiteral("You're up to date."), false); }

void UpdateWindow::showAvailable(const QString& displayVersion, const QUrl& link) {
    link_ = link;
    showMessage(QStringLiteral("Version %1 is available.").arg(displayVersion), isWebLink(link));
}

void UpdateWindow::showFailed(const QString& reason) {
    showMessage(QStringLiteral("Couldn't check for updates: %1").arg(reason), false);
}

// The window takes the size of each message: one sized for a shorter one
// would cut the text.
void UpdateWindow::showMessage(const QString& text, bool canOpen) {
    message_->setText(text);
    open_->setVisible(canOpen);
    layout()->activate();
    resize(width(), layout()->totalHeightForWidth(width()));
}

}  // namespace velto
