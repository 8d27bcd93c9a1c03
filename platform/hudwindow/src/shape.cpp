// Qt first: Xlib defines macros (Bool, Status, None) that break Qt's headers.
#include "velto/platform/shape.h"

#include <QGuiApplication>
#include <QRegion>
#include <QTransform>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace velto::platform {

bool shapeInDevicePixels(QWindow* window, const QPainterPath& shape) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !window->handle() || !x11 || !x11->display()) return false;
    Display* display = x11->display();
    int event = 0, error = 0;
    if (!XShapeQueryExtension(display, &event, &error)) return false;
    const qreal ratio = window->devicePixelRatio();
    const QRegion region(QTransform::fromScale(ratio, ratio).map(shape).toFillPolygon().toPolygon());
    std::vector<XRectangle> rectangles;
    for (const QRect& r : region)
        rectangles.push_back({short(r.x()), short(r.y()), static_cast<unsigned short>(r.width()),
                              static_cast<unsigned short>(r.height())});
    XShapeCombineRectangles(display, Window(window->winId()), ShapeBounding, 0, 0, rectangles.data(),
                            int(rectangles.size()), ShapeSet, Unsorted);
    XFlush(display);
    return true;
}

}  // namespace velto::platform
