#include "velto/design/fitted_text.h"

#include <QFontMetrics>

#include <algorithm>

namespace velto::design {

QString fittedText(const QString& text, const QFont& font, int width) {
    // Nothing visible is narrower than a pixel, so more characters than
    // pixels never fit; laying out only those keeps a megabyte cheap.
    qsizetype room = std::max(width, 1);
    QString shown = text;
    if (shown.size() > room) {
        if (shown.at(room - 1).isHighSurrogate()) --room;
        shown = shown.left(room) + QChar(0x2026);
    }
    return QFontMetrics(font).elidedText(shown, Qt::ElideRight, width);
}

}  // namespace velto::design
