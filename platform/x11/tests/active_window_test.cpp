#include "velto/platform/x11/active_window.h"

#include "xvfb.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace velto::platform::x11 {
namespace {

TEST(AppIdentity, FromWindowProperties) {
    const std::map<std::string, std::string> entries = {
        {"org.gnome.Nautilus", "Files"}, {"org.kde.konsole", "Konsole"}, {"firefox", "Firefox ESR"}};
    const DesktopNameLookup lookup = [&](const std::string& id) -> std::optional<std::string> {
        auto it = entries.find(id);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        const char* name;
        WindowProperties props;
        AppIdentity expected;
    };
    const Case cases[] = {
        {"nothing", {}, {"", ""}},
        {"gtk id wins",
         {"org.gnome.Nautilus", "org.kde.konsole", "Org.gnome.Nautilus", 5},
         {"org.gnome.Nautilus", "Files"}},
        {"kde desktop file", {std::nullopt, "org.kde.konsole.desktop", "konsole", 5}, {"org.kde.konsole", "Konsole"}},
        {"empty gtk id falls through", {"", "org.kde.konsole", "konsole", 5}, {"org.kde.konsole", "Konsole"}},
        {"class, entry found lower-cased", {std::nullopt, std::nullopt, "Firefox", 5}, {"Firefox", "Firefox ESR"}},
        {"class without an entry names itself", {std::nullopt, std::nullopt, "XTerm", 5}, {"XTerm", "XTerm"}},
        {"id without an entry takes the class name",
         {"com.example.Tool", std::nullopt, "Tool", 5},
         {"com.example.Tool", "Tool"}},
        {"our own process", {std::nullopt, std::nullopt, "velto", 42}, {"app.velto.Velto", "Velto"}},
        {"our own id", {"app.velto.Velto", std::nullopt, std::nullopt, 7}, {"app.velto.Velto", "Velto"}},
    };
    for (const auto& c : cases) EXPECT_EQ(appIdentity(c.props, 42, lookup), c.expected) << c.name;
}

TEST(DesktopEntry, ReadsNameOfTheMainGroup) {
    QTemporaryDir dir;
    const std::string apps = dir.path().toStdString() + "/applications";
    std::filesystem::create_directories(apps);
    std::ofstream(apps + "/org.example.Editor.desktop")
        << "[Desktop Entry]\nType=Application\nName[de]=Bearbeiter\nName=Editor\n[Desktop Action new]\nName=New\n";
    ::setenv("XDG_DATA_HOME", dir.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    EXPECT_EQ(desktopEntryName("org.example.Editor"), "Editor");
    EXPECT_EQ(desktopEntryName("org.example.Missing"), std::nullopt);
    EXPECT_EQ(desktopEntryName("../applications/org.example.Editor"), std::nullopt);
}

class ActiveWindow : public ::testing::Test {
protected:
    test::Xvfb server;
    Display* d = nullptr;
    void SetUp() override {
        ASSERT_EQ(server.error(), "");
        d = XOpenDisplay(nullptr);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }
    void setText(Window w, const char* name, const std::string& value) {
        XChangeProperty(d, w, XInternAtom(d, name, False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    }
    void setActive(Window w) {
        const long value = static_cast<long>(w);
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(d, False);
    }
};

TEST_F(ActiveWindow, ReadsTheActiveWindowsApplication) {
    EXPECT_EQ(frontmostApp(), (AppIdentity{"", ""})) << "no window manager, nothing active";

    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    char instance[] = "gedit", cls[] = "Gedit";
    XClassHint hint{instance, cls};
    XSetClassHint(d, w, &hint);
    XStoreName(d, w, "secret-plans.txt - gedit");
    setActive(w);
    auto props = activeWindowProperties();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->wmClass, "Gedit");
    EXPECT_EQ(frontmostApp(), (AppIdentity{"Gedit", "Gedit"})) << "never the window title";

    setText(w, "_GTK_APPLICATION_ID", "org.gnome.gedit");
    setText(w, "_KDE_NET_WM_DESKTOP_FILE", "org.kde.kate");
    XSync(d, False);
    EXPECT_EQ(frontmostApp().id, "org.gnome.gedit");

    const long pid = static_cast<long>(::getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(d, False);
    EXPECT_EQ(frontmostApp(), (AppIdentity{"app.velto.Velto", "Velto"}));

    XDestroyWindow(d, w);
    XSync(d, False);
    EXPECT_EQ(frontmostApp(), (AppIdentity{"", ""})) << "a window that vanished answers nothing";
}

// The frame in root coordinates, also for a window nested in a frame of the
// window manager's (here a plain parent window).
TEST_F(ActiveWindow, FrameOfTheActiveWindowInRootCoordinates) {
    EXPECT_EQ(activeWindowFrame(), std::nullopt) << "nothing active";
    const Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 700, 40, 500, 400, 0, 0, 0);
    const Window w = XCreateSimpleWindow(d, frame, 6, 30, 480, 360, 0, 0, 0);
    XMapWindow(d, frame);
    XMapWindow(d, w);
    setActive(w);
    EXPECT_EQ(activeWindowFrame(), (WindowFrame{706, 70, 480, 360}));

    XDestroyWindow(d, frame);
    XSync(d, False);
    EXPECT_EQ(activeWindowFrame(), std::nullopt) << "a window that vanished";
}

}  // namespace
}  // namespace velto::platform::x11
