#include "onboarding/permissions_step_view.h"

#include "velto/design/components.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/tinted_button.h"
#include "velto/design/typography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::ui {

using design::StyledLabel;
namespace Palette = design::Palette;
namespace Typography = design::Typography;

// Granted: an accent disc with a white check; else an empty ring.
class PermissionMark final : public QWidget {
public:
    explicit PermissionMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(PermissionRow::markColumn, PermissionRow::markSide);
    }
    void setGranted(bool granted) {
        granted_ = granted;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(0, 0, PermissionRow::markSide, PermissionRow::markSide);
        if (!granted_) {
            constexpr qreal stroke = 1.5;
            p.setPen(QPen(Palette::border.resolve(this), stroke));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(disc.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
            return;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::accent.resolve(this));
        p.drawEllipse(disc);
        QPainterPath check;
        check.moveTo(6.0, 10.4);
        check.lineTo(8.8, 13.1);
        check.lineTo(14.2, 7.2);
        p.setPen(QPen(Qt::white, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(check);
    }

private:
    bool granted_ = false;
};

namespace {

constexpr int actionGap = 11;
constexpr int actionSpacing = 9;
constexpr int titleSpacing = 8;
constexpr int textSpacing = 3;

QPushButton* button(const QString& text, const QString& name, bool prominent, QWidget* parent) {
    QPushButton* b = prominent
                         ? new design::TintedButton(text, Palette::accent, design::TintedButton::whiteLabel, parent)
                         : new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setProperty("prominent", prominent);
    return b;
}

QWidget* block(QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(actionSpacing);
    return w;
}

QHBoxLayout* buttonRow(QWidget* block, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->setSpacing(actionSpacing);
    for (QPushButton* b : buttons) row->addWidget(b);
    row->addStretch(1);
    static_cast<QVBoxLayout*>(block->layout())->addLayout(row);
    return row;
}

}  // namespace

PermissionRow::PermissionRow(const QString& title, const QString& explanation, bool optional, QWidget* action,
                             QWidget* parent)
    : QWidget(parent), action_(action) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    mark_ = new PermissionMark(this);
    mark_->setObjectName(QStringLiteral("mark"));
    row->addWidget(mark_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(textSpacing);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(titleSpacing);
    title_ = new StyledLabel(title, Typography::emphasis(), Palette::ink, this);
    title_->setObjectName(QStringLiteral("title"));
    titleLine->addWidget(title_, 0, Qt::AlignVCenter);
    if (optional) {
        optional_ = new StyledLabel(QStringLiteral("optional"), Typography::mono(), Palette::inkTertiary, this);
        optional_->setObjectName(QStringLiteral("optional"));
        titleLine->addWidget(optional_, 0, Qt::AlignVCenter);
    }
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    explanation_ = new StyledLabel(explanation, Typography::bodyRelaxed(), Palette::inkTertiary, this);
    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setWordWrap(true);
    texts->addWidget(explanation_);
    action_->setParent(this);
    action_->setContentsMargins(0, actionGap - textSpacing, 0, 0);
    texts->addWidget(action_);
    row->addLayout(texts, 1);
    setGranted(false);
}

void PermissionRow::setGranted(bool granted) {
    granted_ = granted;
    mark_->setGranted(granted);
    if (optional_) optional_->setVisible(!granted);
    action_->setVisible(!granted);
}

void PermissionRow::setExplanation(const QString& text) {
    if (explanation_->text() != text) explanation_->setText(text);
}

PermissionsStepView::PermissionsStepView(OnboardingFlow& flow, const SettingsStore& settings, OnboardingSystem& system,
                                         QWidget* parent)
    : QWidget(parent), flow_(flow), settings_(settings), system_(system) {
    setObjectName(QStringLiteral("permissionsStep"));
    setMaximumWidth(maximumWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    auto* micAction = block(this);
    grantMicrophone_ =
        button(QStringLiteral("Grant Microphone Access"), QStringLiteral("grantMicrophone"), true, micAction);
    openMicrophoneSettings_ =
        button(QStringLiteral("Open System Settings"), QStringLiteral("openMicrophoneSettings"), true, micAction);
    buttonRow(micAction, {grantMicrophone_, openMicrophoneSettings_});
    microphone_ = new PermissionRow(QStringLiteral("Microphone access"), {}, false, micAction, this);
    microphone_->setObjectName(QStringLiteral("microphoneRow"));
    connect(grantMicrophone_, &QPushButton::clicked, this, [this] { flow_.requestMicrophone(); });
    connect(openMicrophoneSettings_, &QPushButton::clicked, this,
            [this] { system_.openLink(SettingsLink::microphone); });

    auto* listenAction = block(this);
    static_cast<QVBoxLayout*>(listenAction->layout())
        ->addWidget(new design::Hint(
            QStringLiteral("Your desktop only applies this one at launch, so Velto has to restart afterwards."),
            listenAction));
    // No settings page grants X11 input access (the X server lacks XInput2
    // or XTest): these two rows offer no "Open System Settings".
    auto* relaunch = button(QStringLiteral("Relaunch Velto"), QStringLiteral("relaunch"), false, listenAction);
    buttonRow(listenAction, {relaunch});
    relaunchError_ =
        new design::ErrorText(QStringLiteral("Couldn't relaunch Velto. Quit it and open it again."), listenAction);
    relaunchError_->setObjectName(QStringLiteral("relaunchError"));
    relaunchError_->setWordWrap(true);
    relaunchError_->hide();
    static_cast<QVBoxLayout*>(listenAction->layout())->addWidget(relaunchError_);
    inputMonitoring_ = new PermissionRow(QStringLiteral("Input Monitoring"), {}, false, listenAction, this);
    inputMonitoring_->setObjectName(QStringLiteral("inputMonitoringRow"));
    connect(relaunch, &QPushButton::clicked, this, &PermissionsStepView::relaunch);

    auto* postAction = block(this);
    static_cast<QVBoxLayout*>(postAction->layout())
        ->addWidget(new design::Hint(
            QStringLiteral("Skip it and dictated text is copied to the clipboard for you to paste."), postAction));
    auto* grantPost = button(QStringLiteral("Grant Access"), QStringLiteral("grantAccessibility"), true, postAction);
    buttonRow(postAction, {grantPost});
    accessibility_ = new PermissionRow(
        QStringLiteral("Accessibility access"),
        QStringLiteral("Lets Velto type at your cursor. It's the only permission that sounds scary and the only one "
                       "it needs."),
        true, postAction, this);
    accessibility_->setObjectName(QStringLiteral("accessibilityRow"));
    // X11 has no prompt for this: read the state again at once.
    connect(grantPost, &QPushButton::clicked, this, [this] { flow_.refreshPermissions(); });

    column->addWidget(microphone_);
    column->addWidget(inputMonitoring_);
    column->addWidget(accessibility_);
    column->addStretch(1);

    connect(&flow_, &OnboardingFlow::permissionsChanged, this, &PermissionsStepView::refresh);
    connect(&settings_, &SettingsStore::changed, this, &PermissionsStepView::refresh);
    refresh();
}

void PermissionsStepView::refresh() {
    const PermissionFlags& f = flow_.permissions();
    microphone_->setGranted(f.micAuthorized);
    if (f.micDenied)
        microphone_->setExplanation(
            QStringLiteral("Currently switched off for Velto. Turn it back on in your desktop's sound settings."));
    else if (!f.micAuthorized)
        // No input device at all: no prompt can help, so the row says what can.
        microphone_->setExplanation(
            QStringLiteral("No microphone found — plug one in, or choose one in your desktop's sound settings."));
    else
        microphone_->setExplanation(
            QStringLiteral("Only open while your hotkey is held, and transcribed on this computer."));
    // Not determined means no input device here: no request can find one, so
    // the row offers no button while its explanation says what to do.
    const bool noDevice = !f.micAuthorized && !f.micDenied;
    if (noDevice) microphone_->action()->hide();
    grantMicrophone_->setVisible(!f.micDenied && !noDevice);
    openMicrophoneSettings_->setVisible(f.micDenied);
    inputMonitoring_->setGranted(f.inputMonitoringGranted);
    inputMonitoring_->setExplanation(
        QStringLiteral("Lets Velto see your push-to-talk key (%1) from any app — that key and Escape, nothing else.")
            .arg(QString::fromUtf8(engine::label(settings_.hotkeyKey()).data(),
                                   qsizetype(engine::label(settings_.hotkeyKey()).size()))));
    accessibility_->setGranted(f.postEventGranted);
}

void PermissionsStepView::relaunch() {
    // A failed start must not leave the user with no Velto at all.
    if (!system_.relaunch()) {
        relaunchError_->show();
        return;
    }
    relaunchError_->hide();
    emit quitRequested();
}

}  // namespace velto::ui
