#include "velto/design/focus_mark.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace velto::design {

bool showsFocusMark(const QWidget* widget) {
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QRectF focusMarkRect(const QRectF& control) {
    const qreal out = focusMarkGap + focusMarkWidth / 2;
    return control.adjusted(-out, -out, out, out);
}

void paintFocusMark(QPainter& painter, const QRectF& control, const QPalette& palette, qreal cornerRadius) {
    const qreal radius = cornerRadius + focusMarkGap + focusMarkWidth / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::accent.resolve(palette), focusMarkWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(focusMarkRect(control), radius, radius);
    painter.restore();
}

FocusMarks* FocusMarks::install(QWidget* host) {
    if (auto* existing = host->findChild<FocusMarks*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new FocusMarks(host);
}

FocusMarks::FocusMarks(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("focusMarks"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(host->rect());
    host->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    raise();
    show();
    follow(QApplication::focusWidget());
}

void FocusMarks::follow(QWidget* focused) {
    // The control and its ancestors below the host: a scrolled body moves
    // the control without moving it inside its parent.
    const auto watch = [this](bool on) {
        for (QWidget* w = focused_; w && w != parentWidget(); w = w->parentWidget())
            on ? w->installEventFilter(this) : w->removeEventFilter(this);
    };
    if (focused_) {
        watch(false);
        update(markArea());
    }
    focused_ = focused && parentWidget()->isAncestorOf(focused) ? focused : nullptr;
    if (!focused_) return;
    watch(true);
    // Children added after the overlay would be drawn over it.
    raise();
    update(markArea());
}

bool FocusMarks::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == parentWidget()) {
        if (type == QEvent::Resize) setGeometry(parentWidget()->rect());
        if (type == QEvent::ChildAdded) raise();
        if (type == QEvent::PaletteChange) update();
    } else if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Hide || type == QEvent::Show) {
        // The old place is not known any more: repaint the whole overlay.
        update();
    }
    return false;
}

QRect FocusMarks::markArea() const {
    if (!focused_) return {};
    const QRect control(focused_->mapTo(parentWidget(), QPoint()), focused_->size());
    const int out = int(std::ceil(focusMarkGap + focusMarkWidth)) + 1;
    return control.adjusted(-out, -out, out, out);
}

void FocusMarks::paintEvent(QPaintEvent*) {
    if (!focused_ || !focused_->isVisible() || !showsFocusMark(focused_)) return;
    QPainter p(this);
    const QRect control(focused_->mapTo(parentWidget(), QPoint()), focused_->size());
    const QVariant radius = focused_->property("focusMarkRadius");
    paintFocusMark(p, QRectF(control), focused_->palette(), radius.isValid() ? radius.toReal() : focusMarkCornerRadius);
}

}  // namespace velto::design
