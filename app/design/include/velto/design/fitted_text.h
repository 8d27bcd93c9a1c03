// A text stored by the user (a mode name, a language code) shown in a fixed
// place: a hint, a picker entry, a menu item. Only what can fit is laid out,
// so a text of any length costs what a short one does; the stored value is
// never changed. Main thread only (fonts).
#pragma once

#include <QFont>
#include <QString>

namespace velto::design {

// `text` elided at the right to `width` pixels in `font`; unchanged when it fits.
QString fittedText(const QString& text, const QFont& font, int width);

}  // namespace velto::design
