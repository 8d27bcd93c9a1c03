// The keyboard focus mark: a ring in `Palette::accent` just outside the
// control that has keyboard focus. The style's own focus frame is faint or
// missing on custom-painted controls; this one is the same on every control.
// It shows only while focus last moved by keyboard (Tab, Backtab, a
// shortcut), as the style's frame does, so a mouse click marks nothing new.
// Main thread only.
#pragma once

#include "velto/design/palette.h"

#include <QPointer>
#include <QWidget>

class QPainter;

namespace velto::design {

// Whether `widget` shows the mark now: it has focus in the active window,
// and that window's focus last moved by keyboard.
bool showsFocusMark(const QWidget* widget);

// The ring around `control` (painter coordinates): `focusMarkWidth` px wide,
// `focusMarkGap` px outside it, its corners `cornerRadius` plus that offset.
inline constexpr qreal focusMarkWidth = 2;
inline constexpr qreal focusMarkGap = 1;
inline constexpr qreal focusMarkCornerRadius = 6;
QRectF focusMarkRect(const QRectF& control);
void paintFocusMark(QPainter& painter, const QRectF& control, const QPalette& palette,
                    qreal cornerRadius = focusMarkCornerRadius);

// Draws the mark over `host` (a window or a window's content) around
// whichever widget inside it has keyboard focus: a mouse-transparent child
// kept on top and as large as `host`. A control may set the dynamic property
// "focusMarkRadius" (a number) to its own corner radius. Owned by `host`;
// installing twice returns the first.
class FocusMarks final : public QWidget {
    Q_OBJECT
public:
    static FocusMarks* install(QWidget* host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit FocusMarks(QWidget* host);
    void follow(QWidget* focused);
    // The focused control's rectangle in this overlay's coordinates.
    QRect markArea() const;

    QPointer<QWidget> focused_;
};

}  // namespace velto::design
