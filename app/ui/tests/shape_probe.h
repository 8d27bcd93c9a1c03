// A window's bounding shape as the X server holds it, in device pixels, and
// how the top-left rounded corner of that shape steps down its rows.
#pragma once

#include <QGuiApplication>
#include <QRegion>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

// Last: Xlib defines macros (Bool, Status, None) that break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace velto::ui::testing {

inline QRegion serverShape(WId id) {
    Display* display = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, ::Window(id), ShapeBounding, &count, &ordering);
    QRegion region;
    for (int i = 0; i < count; ++i)
        region += QRect(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    if (rectangles) XFree(rectangles);
    return region;
}

// The left edge of each row down the top `corner` rows of `shape`.
inline std::vector<int> cornerEdge(const QRegion& shape, int corner) {
    const QRect bounds = shape.boundingRect();
    std::vector<int> lefts;
    for (int y = bounds.top(); y < bounds.top() + corner; ++y) {
        int left = bounds.left();
        while (left < bounds.left() + corner && !shape.contains(QPoint(left, y))) ++left;
        lefts.push_back(left);
    }
    return lefts;
}

// How often the edge moves between an even row and the odd one below it: a
// shape of logical pixels scaled to 2× moves only between odd and even ones.
inline int oddRowSteps(const std::vector<int>& lefts) {
    int steps = 0;
    for (std::size_t row = 0; row + 1 < lefts.size(); row += 2) steps += lefts[row] != lefts[row + 1];
    return steps;
}

}  // namespace velto::ui::testing
