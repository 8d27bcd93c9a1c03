// Spacing and margins shared by the windows: the design's gaps between
// stacked or side-by-side elements, and the transparent room around a
// floating card that its shadow is drawn into.
#pragma once

namespace velto::design {

namespace Spacing {
inline constexpr int hairline = 2;  // a title over its caption
inline constexpr int tight = 4;
inline constexpr int compact = 8;  // cells of a row, a label and its control
inline constexpr int regular = 10;  // icon beside its text, footer buttons
inline constexpr int section = 14;  // blocks of a card
inline constexpr int inset = 20;  // a card's inner margin
}  // namespace Spacing

// Around the tray card and the heads-up card: room for the shadow, and on
// X11 the part of the window that counts as outside the card.
inline constexpr int cardShadowMargin = 44;

}  // namespace velto::design
