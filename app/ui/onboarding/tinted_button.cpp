#include "onboarding/tinted_button.h"

#include <QEvent>

namespace velto::ui {

TintedButton::TintedButton(const QString& text, design::ColorToken fill, design::ColorToken label, QWidget* parent)
    : QPushButton(text, parent), fill_(fill), label_(label) {
    setAutoDefault(false);
    tint();
}

void TintedButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) tint();
    QPushButton::changeEvent(event);
}

void TintedButton::tint() {
    // The window colour is inherited, so it still tells the theme.
    const bool dark = design::isDark(palette());
    QPalette p = palette();
    p.setColor(QPalette::Button, fill_.value(dark));
    p.setColor(QPalette::ButtonText, label_.value(dark));
    // Setting an equal palette sends no change, which ends the recursion.
    if (p != palette() || p.resolveMask() != palette().resolveMask()) setPalette(p);
}

}  // namespace velto::ui
