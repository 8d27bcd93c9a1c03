#include "onboarding/tinted_button.h"

#include <QEvent>

#include <algorithm>

namespace velto::ui {

TintedButton::TintedButton(const QString& text, design::ColorToken fill, design::ColorToken label, QWidget* parent)
    : QPushButton(text, parent), fill_(fill), label_(label) {
    setAutoDefault(false);
    tint();
}

QSize TintedButton::sizeHint() const {
    const QSize hint = QPushButton::sizeHint();
    return {std::max(hint.width(), fontMetrics().horizontalAdvance(text()) + 2 * labelPadding), hint.height()};
}

void TintedButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) tint();
    QPushButton::changeEvent(event);
}

void TintedButton::tint() {
    // The window colour is inherited, so it still tells the theme.
    const bool dark = design::isDark(palette());
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Button, fill_.value(dark));
        p.setColor(group, QPalette::ButtonText, label_.value(dark));
    }
    p.setColor(QPalette::Disabled, QPalette::Button, disabledFill.value(dark));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledLabel.value(dark));
    // Setting an equal palette sends no change, which ends the recursion.
    if (p != palette() || p.resolveMask() != palette().resolveMask()) setPalette(p);
}

}  // namespace velto::ui
