#include "velto/design/tinted_button.h"

#include <QPainter>

#include <algorithm>

namespace velto::design {

TintedButton::TintedButton(const QString& text, ColorToken fill, ColorToken label, QWidget* parent)
    : QPushButton(text, parent), fill_(fill), label_(label) {
    setAutoDefault(false);
    setProperty("focusMarkRadius", cornerRadius);
}

QSize TintedButton::sizeHint() const {
    const QSize hint = QPushButton::sizeHint();
    return {std::max(hint.width(), fontMetrics().horizontalAdvance(text()) + 2 * labelPadding), hint.height()};
}

QColor TintedButton::fillColour() const {
    if (!isEnabled()) return disabledFill.resolve(this);
    const QColor fill = fill_.resolve(this);
    return isDown() ? fill.darker(pressedDarkening) : fill;
}

QColor TintedButton::labelColour() const { return (isEnabled() ? label_ : disabledLabel).resolve(this); }

void TintedButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColour());
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.setPen(labelColour());
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace velto::design
