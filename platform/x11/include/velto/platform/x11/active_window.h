// The application in front, from the active window's properties.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velto::platform::x11 {

inline constexpr const char* ownApplicationId = "app.velto.Velto";
inline constexpr const char* ownApplicationName = "Velto";

struct WindowProperties {
    std::optional<std::string> gtkApplicationId;  // _GTK_APPLICATION_ID
    std::optional<std::string> kdeDesktopFile;  // _KDE_NET_WM_DESKTOP_FILE
    std::optional<std::string> wmClass;  // the class half of WM_CLASS
    std::optional<long> pid;  // _NET_WM_PID
};

struct AppIdentity {
    std::string id;
    std::string name;
    bool operator==(const AppIdentity&) const = default;
};

using DesktopNameLookup = std::function<std::optional<std::string>(const std::string& desktopId)>;

// Pure: the identifier is the desktop-entry id (GTK application id, else the
// KDE desktop file, else the WM_CLASS class); the name is that entry's Name,
// else the class. Never the window title. Our own windows answer our own id.
AppIdentity appIdentity(const WindowProperties& window, long ownPid, const DesktopNameLookup& desktopName);

// The Name of "<id>.desktop" in the XDG applications folders.
std::optional<std::string> desktopEntryName(const std::string& desktopId);

// The properties of the window _NET_ACTIVE_WINDOW names; absent with no
// display, no window manager or no active window. Asks over one connection
// kept for the process, one caller at a time.
std::optional<WindowProperties> activeWindowProperties();

// Both together; ("", "") when nothing is in front.
AppIdentity frontmostApp();

// A window's place on the desktop, in root-window (device) pixels.
struct WindowFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowFrame&) const = default;
};

// Where the window _NET_ACTIVE_WINDOW names lies; absent with no display, no
// window manager, no active window or one that has gone.
std::optional<WindowFrame> activeWindowFrame();

}  // namespace velto::platform::x11
