#include "velto/platform/x11/active_window.h"

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTextStream>

#include "connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

namespace velto::platform::x11 {

namespace {

std::string withoutDesktopSuffix(std::string id) {
    static constexpr std::string_view suffix = ".desktop";
    if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        id.resize(id.size() - suffix.size());
    return id;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
    if (s && !s->empty()) return s;
    return std::nullopt;
}

// The raw bytes of a window property of 8-bit or 32-bit items.
struct Property {
    std::string bytes;
    std::vector<unsigned long> items;
};

std::optional<Property> readProperty(Display* d, Window w, const char* name) {
    const Atom atom = XInternAtom(d, name, True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
            Success ||
        type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    Property p;
    if (format == 8) p.bytes.assign(reinterpret_cast<const char*>(data), count);
    if (format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib widens to long
        p.items.assign(items, items + count);
    }
    XFree(data);
    return p;
}

std::optional<std::string> text(Display* d, Window w, const char* name) {
    auto p = readProperty(d, w, name);
    if (!p) return std::nullopt;
    std::string s = p->bytes;
    if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

}  // namespace

AppIdentity appIdentity(const WindowProperties& w, long ownPid, const DesktopNameLookup& desktopName) {
    if (w.pid && *w.pid == ownPid) return {ownApplicationId, ownApplicationName};
    std::string id;
    if (auto gtk = nonEmpty(w.gtkApplicationId)) id = withoutDesktopSuffix(*gtk);
    else if (auto kde = nonEmpty(w.kdeDesktopFile)) id = withoutDesktopSuffix(*kde);
    else if (auto cls = nonEmpty(w.wmClass)) id = *cls;
    if (id == ownApplicationId) return {ownApplicationId, ownApplicationName};
    std::string name;
    if (!id.empty() && desktopName) {
        if (auto n = desktopName(id)) name = *n;
        else if (auto lower = desktopName(QString::fromStdString(id).toLower().toStdString())) name = *lower;
    }
    if (name.empty() && w.wmClass) name = *w.wmClass;
    return {id, name};
}

std::optional<std::string> desktopEntryName(const std::string& desktopId) {
    if (desktopId.empty() || desktopId.find('/') != std::string::npos) return std::nullopt;
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                QString::fromStdString(desktopId) + QStringLiteral(".desktop"));
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (inEntry) break;
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Name="))) {
            const QString name = line.mid(5).trimmed();
            if (!name.isEmpty()) return name.toStdString();
        }
    }
    return std::nullopt;
}

namespace {
std::optional<Window> activeWindow(Display* dpy) {
    const auto active = readProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW");
    if (!active || active->items.empty() || active->items[0] == 0) return std::nullopt;
    return Window(active->items[0]);
}
}  // namespace

std::optional<WindowProperties> activeWindowProperties() {
    // Asked at every dictation and clean-up warm-up: one connection, opened
    // at the first ask and kept for the display it was opened on (a failed
    // open is tried again next time).
    // Never closed, at exit included: closing a connection to a server that
    // is gone ends the process.
    static std::mutex lock;
    static ScopedDisplay* kept = nullptr;
    static std::string keptFor;
    const std::lock_guard guard(lock);
    const char* const name = std::getenv("DISPLAY");
    const std::string wanted = name ? name : "";
    if (kept && kept->display && keptFor != wanted) {
        static std::vector<ScopedDisplay*> former;  // another display now (a test's own server)
        former.push_back(std::exchange(kept, nullptr));
    }
    if (!kept || !kept->display) {
        delete kept;  // one that failed to open holds nothing
        kept = new ScopedDisplay;
        keptFor = wanted;
    }
    if (!kept->display) return std::nullopt;
    Display* dpy = kept->display;
    const auto active = activeWindow(dpy);
    if (!active) return std::nullopt;
    const Window w = *active;

    // A vanished window makes the reads fail with BadWindow; trapped, not fatal.
    WindowProperties props;
    props.gtkApplicationId = text(dpy, w, "_GTK_APPLICATION_ID");
    props.kdeDesktopFile = text(dpy, w, "_KDE_NET_WM_DESKTOP_FILE");
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
        if (hint.res_class) props.wmClass = std::string(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    if (auto pid = readProperty(dpy, w, "_NET_WM_PID"); pid && !pid->items.empty())
        props.pid = static_cast<long>(pid->items[0]);
    XSync(dpy, False);
    return props;
}

std::optional<WindowFrame> activeWindowFrame() {
    ScopedDisplay d;
    if (!d.display) return std::nullopt;
    Display* dpy = d.display;
    const auto w = activeWindow(dpy);
    if (!w) return std::nullopt;
    // A vanished window fails both calls with BadWindow: trapped, and no frame.
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, *w, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy, *w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
    return WindowFrame{x, y, attributes.width, attributes.height};
}

AppIdentity frontmostApp() {
    const auto props = activeWindowProperties();
    if (!props) return {};
    return appIdentity(*props, static_cast<long>(::getpid()), desktopEntryName);
}

}  // namespace velto::platform::x11
