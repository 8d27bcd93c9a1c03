#include "velto_x11.h"

#include "private_folders.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QTimer>

// Last: Xlib defines macros (None, Bool) that break the headers above.
#include <X11/Xlib.h>

namespace velto::test {

QString xdotool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void serveEvents(int ms) {
    if (!QCoreApplication::instance()) {
        QThread::msleep(ms);
        return;
    }
    // A paste into the test's own window must be answered before the app
    // restores its clipboard, so events are handled at once, not after a sleep.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QCoreApplication& application(bool gui) {
    static int argc = 1;
    static char name[] = "velto_x11_tests";
    static char* argv[] = {name, nullptr};
    // Never deleted: the X server it may be connected to goes first.
    static QCoreApplication* instance = gui ? new QApplication(argc, argv) : new QCoreApplication(argc, argv);
    return *instance;
}

namespace {

bool trayOwned(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != 0;
    XCloseDisplay(d);
    return owned;
}

}  // namespace

VeltoUnderX11::VeltoUnderX11(VeltoOptions options) {
    error_ = xvfb_.error();
    if (!error_.empty()) return;
    if (!dir_.isValid()) {
        error_ = "no temporary folder";
        return;
    }
    if (options.audio) {
        pulse_ = std::make_unique<PulseServer>();
        error_ = pulse_->start();
        if (!error_.empty()) return;
    }
    if (options.tray) {
        trayer_.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                 "--height", "24", "--SetDockType", "true"});
        if (!trayer_.waitForStarted(5000) || !waitFor([this] { return trayOwned(xvfb_.display()); }, 15000))
            error_ = "trayer did not provide a tray (is the trayer package installed?)";
    }
}

VeltoUnderX11::~VeltoUnderX11() {
    for (QProcess* p : {&velto_, &trayer_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->kill();
        p->waitForFinished(5000);
    }
}

bool VeltoUnderX11::start() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    usePrivateFolders(env, QDir(dir_.path()));
    for (const char* var : {"HF_HOME", "HF_HUB_CACHE", "HF_TOKEN", "HF_TOKEN_PATH", "HUGGING_FACE_HUB_TOKEN"})
        env.remove(QString::fromLatin1(var));
    env.insert("HF_ENDPOINT", QString::fromStdString(hub_.endpoint()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(xvfb_.display()));
    // No StatusNotifierItem host: Qt takes the XEmbed tray.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    velto_.setProcessEnvironment(env);
    QObject::connect(&velto_, &QProcess::readyReadStandardError, [this] { stderr_ += velto_.readAllStandardError(); });
    velto_.start(QStringLiteral(VELTO_APP_BINARY), {});
    return velto_.waitForStarted(5000);
}

std::string VeltoUnderX11::stderrText() {
    stderr_ += velto_.readAllStandardError();
    return stderr_.toStdString();
}

std::vector<VeltoUnderX11::Window> VeltoUnderX11::visibleWindows() {
    std::vector<Window> out;
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(velto_.processId())});
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString text = xdotool({QStringLiteral("getwindowgeometry"), id});
        const auto p = position.match(text);
        const auto s = size.match(text);
        if (!p.hasMatch() || !s.hasMatch()) continue;
        out.push_back({id.toULong(), QRect(p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(),
                                           s.captured(2).toInt())});
    }
    return out;
}

std::optional<VeltoUnderX11::Window> VeltoUnderX11::waitForWindow(const QString& title, int ms) {
    std::optional<Window> found;
    waitFor(
        [&] {
            const QString id =
                xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
                    .section(QLatin1Char('\n'), 0, 0);
            if (id.isEmpty()) return false;
            for (const Window& w : visibleWindows())
                if (w.id == id.toULong()) found = w;
            return found.has_value();
        },
        ms);
    return found;
}

namespace {
// The panel: a 300 wide card in a 44 margin, its rows 20 inside the card.
constexpr int panelWidth = 300 + 2 * 44;
constexpr int cardMargin = 44;
constexpr int cardInset = 20;
}  // namespace

std::optional<QRect> VeltoUnderX11::openPanel() {
    // The status item's icon: the app's one small window.
    std::optional<Window> icon;
    waitFor([&] {
        for (const Window& w : visibleWindows())
            if (w.geometry.width() <= 32 && w.geometry.height() <= 32) icon = w;
        return icon.has_value();
    });
    if (!icon) return std::nullopt;
    std::optional<Window> panel;
    waitFor([&] {
        click(icon->geometry.center());
        return waitFor(
            [&] {
                for (const Window& w : visibleWindows())
                    if (w.geometry.width() == panelWidth) panel = w;
                return panel.has_value();
            },
            3000);
    });
    if (!panel) return std::nullopt;
    return panel->geometry.adjusted(cardMargin, cardMargin, -cardMargin, -cardMargin);
}

QPoint VeltoUnderX11::settingsButton(const QRect& card) {
    return {card.left() + cardInset + 12, card.bottom() - cardInset - 6};
}

QPoint VeltoUnderX11::quitButton(const QRect& card) {
    return {card.right() - cardInset - 12, card.bottom() - cardInset - 6};
}

bool VeltoUnderX11::closeOnboarding() {
    const auto onboarding = waitForWindow(QStringLiteral("Welcome to Velto"));
    if (!onboarding) return false;
    closeWindow(onboarding->id);
    return waitFor([&] {
        const auto doc = settingsDocument();
        return doc && doc->value(QLatin1String("onboardingComplete")).toBool();
    });
}

std::optional<VeltoUnderX11::Window> VeltoUnderX11::openSettings() {
    const auto card = openPanel();
    if (!card) return std::nullopt;
    click(settingsButton(*card));
    return waitForWindow(QStringLiteral("Velto Settings"));
}

QPoint VeltoUnderX11::sidebarRow(const Window& settings, int row) {
    constexpr int inset = 10, height = 28;  // rows of 28 below a 10 inset
    return settings.geometry.topLeft() + QPoint(inset + 60, inset + row * height + height / 2);
}

void VeltoUnderX11::closeWindow(unsigned long window) {
    Display* d = XOpenDisplay(xvfb_.display().c_str());
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

void VeltoUnderX11::click(QPoint at) {
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QStringLiteral("1")});
}

std::optional<QJsonObject> VeltoUnderX11::storedDocument(const QString& key) const {
    QSettings stored(dir_.filePath(QStringLiteral("XDG_CONFIG_HOME/Velto/Velto.conf")), QSettings::IniFormat);
    const QString json = stored.value(key).toString();
    if (json.isEmpty()) return std::nullopt;
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

std::optional<QJsonObject> VeltoUnderX11::settingsDocument() const {
    return storedDocument(QStringLiteral("velto.settings.v1"));
}

std::optional<QJsonObject> VeltoUnderX11::statsDocument() const {
    return storedDocument(QStringLiteral("velto.stats.v1"));
}

std::optional<QJsonArray> VeltoUnderX11::historyEntries() const {
    QFile file(dir_.filePath(QStringLiteral("XDG_DATA_HOME/app.velto.Velto/history.v1.json")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("entries")).toArray();
}

void serveTinySpeechModel(hub::testing::HubServer& hub, const QString& scratch) {
    const QString repo = scratch + QStringLiteral("/speech-repo");
    QDir().mkpath(repo);
    for (const char* file : {"config.json", "model.safetensors"})
        QFile::copy(QStringLiteral(VELTO_SPEECH_TINY_MODEL "/") + QLatin1String(file),
                    repo + QLatin1Char('/') + QLatin1String(file));
    hub.add_repo("mlx-community/parakeet-tdt-0.6b-v3", repo.toStdString());
}

}  // namespace velto::test
