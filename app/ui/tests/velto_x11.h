// The real executable on a private Xvfb: its own home and XDG folders, the
// model hub on loopback, and, when asked, a tray (trayer) and a PulseAudio
// server whose null sink is the default microphone. Driven from outside the
// way a person would, with xdotool.
#pragma once

#include "pulse_server.h"
#include "velto/hub/testing/server.h"
#include "xvfb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto::test {

// Serves the test process's events as they come for `ms` (sleeps while it has
// no application yet).
void serveEvents(int ms);

// Polls (serving the caller's event loop) until `pred` holds; false when `ms` ran out.
template <typename Pred>
bool waitFor(Pred pred, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        serveEvents(50);
    }
    return true;
}

// Its standard output, trimmed.
QString xdotool(const QStringList& args);

// The test process's one application, made on first use; a GUI one (with
// widgets) reaches the X server (its clipboard, its own windows), so make it
// once the server runs.
QCoreApplication& application(bool gui = false);

struct VeltoOptions {
    bool tray = false;  // an XEmbed tray for the status item
    bool audio = false;  // a PulseAudio server with a null-sink microphone
};

class VeltoUnderX11 {
public:
    explicit VeltoUnderX11(VeltoOptions options = {});
    ~VeltoUnderX11();

    // Empty when the X server, the tray and the sound server all came up.
    std::string error() const { return error_; }
    hub::testing::HubServer& hub() { return hub_; }
    PulseServer& pulse() { return *pulse_; }
    const QTemporaryDir& folder() const { return dir_; }

    // Starts the executable; the hub's repositories should be in place.
    bool start();
    QProcess& process() { return velto_; }
    std::string stderrText();

    // The app's visible windows (tray icon, panel, windows, HUD), each with
    // its geometry on the screen.
    struct Window {
        unsigned long id = 0;
        QRect geometry;
    };
    std::vector<Window> visibleWindows();
    // The first visible window whose title is exactly `title`; waits up to `ms`.
    std::optional<Window> waitForWindow(const QString& title, int ms = 20000);

    // Clicks the status item's icon in the tray until the panel opens; the
    // panel's card (inside its transparent margin), or none.
    std::optional<QRect> openPanel();
    // The card's footer row: Settings first, Quit (then the confirming Quit) last.
    static QPoint settingsButton(const QRect& card);
    static QPoint quitButton(const QRect& card);

    // Closes the first start's onboarding window, which counts as done;
    // true once the stored settings say so.
    bool closeOnboarding();
    // Opens the panel and clicks its Settings button; the window that opens.
    std::optional<Window> openSettings();
    // The middle of the settings window's sidebar row (0 is General).
    static QPoint sidebarRow(const Window& settings, int row);

    // What a window manager sends for the close button.
    void closeWindow(unsigned long window);
    // Clicks at a point of the screen.
    static void click(QPoint at);

    // The stored settings and statistics documents (none while nothing was stored).
    std::optional<QJsonObject> settingsDocument() const;
    std::optional<QJsonObject> statsDocument() const;
    // The history file's entries, newest first (none while it was not written).
    std::optional<QJsonArray> historyEntries() const;

private:
    std::optional<QJsonObject> storedDocument(const QString& key) const;

    Xvfb xvfb_;
    QTemporaryDir dir_;
    hub::testing::HubServer hub_;
    std::unique_ptr<PulseServer> pulse_;
    QProcess trayer_;
    QProcess velto_;
    QByteArray stderr_;
    std::string error_;
};

// The speech recogniser's tiny test model, as the hub serves the real one.
void serveTinySpeechModel(hub::testing::HubServer& hub, const QString& scratch);

}  // namespace velto::test
