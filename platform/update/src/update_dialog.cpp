#include "update_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::update {

UpdateDialog::UpdateDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Velto"));
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);  // the feed's texts are outside input
    message_->setWordWrap(true);
    message_->setMinimumWidth(280);
    open_ = new QPushButton(QStringLiteral("Open Download Page"), this);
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
        if (link_.scheme() == u"https" || link_.scheme() == u"http") QDesktopServices::openUrl(link_);
    });
    showChecking();
}

void UpdateDialog::showChecking() {
    message_->setText(QStringLiteral("Checking for updates…"));
    open_->setVisible(false);
}

void UpdateDialog::showUpToDate() {
    message_->setText(QStringLiteral("You're up to date."));
    open_->setVisible(false);
}

void UpdateDialog::showAvailable(const QString& displayVersion, const QUrl& link) {
    message_->setText(QStringLiteral("Version %1 is available.").arg(displayVersion));
    link_ = link;
    open_->setVisible(link.scheme() == u"https" || link.scheme() == u"http");
}

void UpdateDialog::showFailed(const QString& reason) {
    message_->setText(QStringLiteral("Couldn't check for updates: %1").arg(reason));
    open_->setVisible(false);
}

QString UpdateDialog::message() const { return message_->text(); }
bool UpdateDialog::canOpenDownloadPage() const { return !open_->isHidden(); }

}  // namespace velto::update
