// A push button that paints its own rounded fill in a colour token and its
// label in another (the prominent buttons), both resolved from its palette at
// paint time, so a theme change repaints it with the other value. The style
// draws nothing of it: a style's button bevel lightens the colour it is given
// and adds a gradient, so the token would not be what the user sees. Pressed,
// the fill darkens; disabled, it wears the muted fill and label instead, so it
// never looks clickable. Its label keeps a padding on both sides whatever its
// length. Keyboard focus is shown by FocusMarks (focus_mark.h). Main thread only.
#pragma once

#include "velto/design/palette.h"

#include <QPushButton>

namespace velto::design {

class TintedButton final : public QPushButton {
    Q_OBJECT
public:
    TintedButton(const QString& text, ColorToken fill, ColorToken label, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // What the button paints now, in its own palette's theme.
    QColor fillColour() const;
    QColor labelColour() const;

    // The label of the accent-filled buttons: white in both themes.
    static constexpr ColorToken whiteLabel = {{1, 1, 1}, {1, 1, 1}};
    // The disabled look.
    static constexpr ColorToken disabledFill = Palette::hairline;
    static constexpr ColorToken disabledLabel = Palette::inkTertiary;
    // The pressed fill is the fill darkened by this factor (QColor::darker).
    static constexpr int pressedDarkening = 115;
    // Between the label and each side of the button.
    static constexpr int labelPadding = 12;
    static constexpr qreal cornerRadius = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken fill_;
    ColorToken label_;
};

}  // namespace velto::design
