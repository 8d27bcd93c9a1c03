// The history window's symbols: freedesktop icon names, with fallbacks of
// our own drawing under ":/Icons/".
#pragma once

#include <QString>

namespace velto::ui::Symbol {
inline const QString trash = QStringLiteral("user-trash");
inline const QString search = QStringLiteral("edit-find");
inline const QString clearSearch = QStringLiteral("edit-clear");
inline const QString paused = QStringLiteral("media-playback-pause");
inline const QString history = QStringLiteral("view-history");
inline const QString copy = QStringLiteral("edit-copy");
inline const QString checkmark = QStringLiteral("object-select");
inline const QString dictionary = QStringLiteral("accessories-dictionary");
inline const QString quote = QStringLiteral("insert-text");
}  // namespace velto::ui::Symbol
