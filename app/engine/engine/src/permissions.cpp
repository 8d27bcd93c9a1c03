#include "velto/engine/permissions.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace velto::engine {

void requestMicrophoneAccess(std::function<void(bool)> done, MicrophoneStatusProvider status, MicrophonePrompt prompt) {
    using S = platform::audio::MicrophoneStatus;
    switch (status()) {
    case S::authorized: done(true); return;
    case S::denied: done(false); return;
    case S::notDetermined:
        if (prompt) prompt(std::move(done));
        else done(false);  // no device to record from, and nobody to ask
        return;
    }
}

namespace {

enum class Link { microphone, storage, accessibility, listenEvent };

struct Entry {
    std::string_view desktop;  // lower case, without an "x-" prefix
    Link link;
    std::string_view program;
    std::string_view argument;  // empty: none
};

constexpr std::array<Entry, 14> kTable = {{
    {"gnome", Link::microphone, "gnome-control-center", "sound"},
    {"gnome", Link::storage, "baobab", ""},
    {"unity", Link::microphone, "gnome-control-center", "sound"},
    {"unity", Link::storage, "baobab", ""},
    {"kde", Link::microphone, "systemsettings", "kcm_pulseaudio"},
    {"kde", Link::storage, "filelight", ""},
    {"xfce", Link::microphone, "pavucontrol", ""},
    {"xfce", Link::storage, "baobab", ""},
    {"cinnamon", Link::microphone, "cinnamon-settings", "sound"},
    {"cinnamon", Link::storage, "baobab", ""},
    {"mate", Link::microphone, "mate-volume-control", ""},
    {"mate", Link::storage, "mate-disk-usage-analyzer", ""},
    {"lxqt", Link::microphone, "pavucontrol-qt", ""},
    {"lxqt", Link::storage, "baobab", ""},
}};

std::optional<Link> settingsLink(std::string_view text) {
    if (text == "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone") return Link::microphone;
    if (text == "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility")
        return Link::accessibility;
    if (text == "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent") return Link::listenEvent;
    if (text == "x-apple.systempreferences:com.apple.settings.Storage") return Link::storage;
    return std::nullopt;
}

std::vector<std::string> desktops(std::string_view list) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t to = std::min(list.find(':', from), list.size());
        std::string name(list.substr(from, to - from));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name.rfind("x-", 0) == 0) name.erase(0, 2);
        if (!name.empty()) out.push_back(std::move(name));
        from = to + 1;
    }
    return out;
}

}  // namespace

LinkAction linkAction(std::string_view text, std::string_view currentDesktop,
                      const std::function<bool(const std::string&)>& installed) {
    if (const auto link = settingsLink(text)) {
        for (const std::string& desktop : desktops(currentDesktop)) {
            for (const Entry& e : kTable) {
                if (e.desktop != desktop || e.link != *link) continue;
                const std::string program(e.program);
                if (!installed(program)) return {};
                LinkAction action{LinkAction::Kind::launch, program, {}, {}};
                if (!e.argument.empty()) action.arguments.emplace_back(e.argument);
                return action;
            }
        }
        return {};
    }
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (text.empty() || !url.isValid() || url.host().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};
    return {LinkAction::Kind::openUrl, {}, {}, std::string(text)};
}

void openURLString(std::string_view text) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const LinkAction action = linkAction(text, desktop ? desktop : "", [](const std::string& program) {
        return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
    });
    switch (action.kind) {
    case LinkAction::Kind::nothing: return;
    case LinkAction::Kind::launch: {
        QStringList args;
        for (const auto& a : action.arguments) args << QString::fromStdString(a);
        QProcess::startDetached(QString::fromStdString(action.program), args);
        return;
    }
    case LinkAction::Kind::openUrl:
        QDesktopServices::openUrl(QUrl(QString::fromStdString(action.url), QUrl::StrictMode));
        return;
    }
}

}  // namespace velto::engine
