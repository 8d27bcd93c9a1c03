// Cuts a frameless window (the heads-up display, the tray panel without a
// compositor) to the outline of its card at the device pixels of its
// screen. X11's shape extension takes rectangles of device pixels; a
// widget's mask is a region of logical pixels that Qt scales up, so at 2×
// a rounded corner steps in 2 px stairs. Main thread only.
#pragma once

#include <QPainterPath>

class QWindow;

namespace velto::platform {

// Sets the X window's bounding shape to `shape` (logical pixels in the
// window's own coordinates) drawn at the window's device pixel ratio,
// replacing the shape Qt set from the widget's mask. False, and nothing
// changed, off X11 or before the window exists on the server.
bool shapeInDevicePixels(QWindow* window, const QPainterPath& shape);

}  // namespace velto::platform
