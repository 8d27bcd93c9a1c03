// Symbols and texts tinted with a colour token. A parent's palette change
// reaches it before Qt hands its children their new palette, so a tint read
// from a child there keeps the previous theme's colour: these resolve the
// token from the tinted widget's own palette, now and on each of its own
// palette changes. Main thread only.
#pragma once

#include "velto/design/palette.h"

#include <QPalette>

#include <initializer_list>

class QAbstractButton;
class QLabel;
class QString;
class QWidget;

namespace velto::design {

// `button`'s icon becomes `symbol` (see symbolIcon) drawn in `colour`;
// called again, the new symbol or colour replaces the old.
void tintSymbol(QAbstractButton* button, const QString& symbol, ColorToken colour);
// `label` shows `symbol` in `colour` as a pixmap of `size` px square.
void tintSymbol(QLabel* label, const QString& symbol, int size, ColorToken colour);
// `roles` of `widget`'s palette take `colour` in the active and inactive
// groups; the disabled group keeps the theme's dimmed colours.
void tintText(QWidget* widget, ColorToken colour, std::initializer_list<QPalette::ColorRole> roles);

}  // namespace velto::design
