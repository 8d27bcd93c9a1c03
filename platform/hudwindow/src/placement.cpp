#include "velto/platform/placement.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>

namespace velto::platform {

ScreenFollower::ScreenFollower(QObject* owner, std::function<QScreen*()> screen, std::function<void()> changed)
    : QObject(owner), screen_(std::move(screen)), changed_(std::move(changed)) {
    for (auto signal :
         {&QGuiApplication::screenAdded, &QGuiApplication::screenRemoved, &QGuiApplication::primaryScreenChanged})
        connect(qGuiApp, signal, this, [this] { post(); });
    follow();
}

void ScreenFollower::follow() {
    QScreen* screen = screen_();
    if (screen == watched_) return;
    disconnect(geometry_);
    disconnect(available_);
    watched_ = screen;
    if (!screen) return;
    geometry_ = connect(screen, &QScreen::geometryChanged, this, [this] { post(); });
    available_ = connect(screen, &QScreen::availableGeometryChanged, this, [this] { post(); });
}

// Qt hands windows on to another screen only after it announced the removal,
// and a resolution change comes as a geometry and an area change: placed
// once, after all of it.
void ScreenFollower::post() {
    if (posted_) return;
    posted_ = true;
    QTimer::singleShot(0, this, [this] {
        posted_ = false;
        follow();
        changed_();
    });
}

namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t frameExtentsAtom(xcb_connection_t* connection) {
    static constexpr char name[] = "_NET_FRAME_EXTENTS";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

// PropertyNotify of _NET_FRAME_EXTENTS on one window. Qt reads the frame only
// after the filter has seen the event, so the call is posted.
class FrameExtentsFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    FrameExtentsFilter(QWindow* window, xcb_connection_t* connection, std::function<void()> changed)
        : QObject(window), window_(window->winId()), atom_(frameExtentsAtom(connection)), changed_(std::move(changed)) {
        qGuiApp->installNativeEventFilter(this);
    }
    ~FrameExtentsFilter() override { qGuiApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (atom_ == XCB_NONE || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (property->window == window_ && property->atom == atom_)
            QMetaObject::invokeMethod(
                this, [this] { changed_(); }, Qt::QueuedConnection);
        return false;
    }

private:
    xcb_window_t window_;
    xcb_atom_t atom_;
    std::function<void()> changed_;
};

}  // namespace

std::optional<QMargins> frameExtents(QWindow* window) {
    xcb_connection_t* connection = x11Connection();
    if (!window || !connection) return std::nullopt;
    const xcb_atom_t atom = frameExtentsAtom(connection);
    if (atom == XCB_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, xcb_window_t(window->winId()), atom, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    std::optional<QMargins> extents;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // left, right, top, bottom
        extents = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    free(reply);
    return extents;
}

void followFrameExtents(QWindow* window, std::function<void()> changed) {
    xcb_connection_t* connection = x11Connection();
    if (!window || !connection) return;
    new FrameExtentsFilter(window, connection, std::move(changed));
}

}  // namespace velto::platform
