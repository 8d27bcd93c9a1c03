#include "velto/engine/permissions.h"

#include <gtest/gtest.h>

#include <set>

namespace velto::engine {
namespace {

using platform::audio::MicrophoneStatus;

TEST(MicrophoneAccess, AnswersFromStatusAndPromptsOnlyWhenUndetermined) {
    struct Case {
        MicrophoneStatus status;
        bool promptAnswer;
        bool expected;
        int prompts;
    };
    for (const Case c :
         {Case{MicrophoneStatus::authorized, false, true, 0}, Case{MicrophoneStatus::denied, true, false, 0},
          Case{MicrophoneStatus::notDetermined, true, true, 1},
          Case{MicrophoneStatus::notDetermined, false, false, 1}}) {
        int prompts = 0;
        std::optional<bool> answer;
        requestMicrophoneAccess([&](bool ok) { answer = ok; }, [&] { return c.status; },
                                [&](std::function<void(bool)> done) {
                                    ++prompts;
                                    done(c.promptAnswer);
                                });
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(prompts, c.prompts);
    }
    std::optional<bool> answer;
    requestMicrophoneAccess([&](bool ok) { answer = ok; }, [] { return MicrophoneStatus::notDetermined; });
    EXPECT_EQ(answer, false) << "no device and no prompt";
}

constexpr const char* kMic = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr const char* kAccessibility = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr const char* kListen = "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
constexpr const char* kStorage = "x-apple.systempreferences:com.apple.settings.Storage";

LinkAction launch(std::string program, std::vector<std::string> args = {}) {
    return {LinkAction::Kind::launch, std::move(program), std::move(args), {}};
}

TEST(LinkAction, DesktopTable) {
    const auto all = [](const std::string&) { return true; };
    struct Case {
        const char* desktop;
        const char* link;
        LinkAction expected;
    };
    const Case cases[] = {
        {"GNOME", kMic, launch("gnome-control-center", {"sound"})},
        {"GNOME", kStorage, launch("baobab")},
        {"ubuntu:GNOME", kMic, launch("gnome-control-center", {"sound"})},
        {"Unity", kMic, launch("gnome-control-center", {"sound"})},
        {"Unity", kStorage, launch("baobab")},
        {"KDE", kMic, launch("systemsettings", {"kcm_pulseaudio"})},
        {"KDE", kStorage, launch("filelight")},
        {"XFCE", kMic, launch("pavucontrol")},
        {"XFCE", kStorage, launch("baobab")},
        {"X-Cinnamon", kMic, launch("cinnamon-settings", {"sound"})},
        {"X-Cinnamon", kStorage, launch("baobab")},
        {"MATE", kMic, launch("mate-volume-control")},
        {"MATE", kStorage, launch("mate-disk-usage-analyzer")},
        {"LXQt", kMic, launch("pavucontrol-qt")},
        {"LXQt", kStorage, launch("baobab")},
        {"GNOME", kAccessibility, {}},
        {"KDE", kListen, {}},
        {"", kMic, {}},
        {"Hyprland", kStorage, {}},
        {"GNOME", "x-apple.systempreferences:com.apple.preference.other", {}},
        {"GNOME", "", {}},
        {"GNOME", "not a url", {}},
        {"GNOME", "file:///etc/passwd", {}},
        {"GNOME", "mailto:a@b.c", {}},
        {"GNOME",
         "https://huggingface.co/settings",
         {LinkAction::Kind::openUrl, {}, {}, "https://huggingface.co/settings"}},
        {"", "http://127.0.0.1/x", {LinkAction::Kind::openUrl, {}, {}, "http://127.0.0.1/x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(linkAction(c.link, c.desktop, all), c.expected) << c.desktop << " " << c.link;
}

TEST(LinkAction, ProgramMustBeInstalled) {
    const std::set<std::string> installed = {"gnome-control-center"};
    const auto has = [&](const std::string& p) { return installed.count(p) > 0; };
    EXPECT_EQ(linkAction(kStorage, "GNOME", has), LinkAction{});
    EXPECT_EQ(linkAction(kMic, "GNOME", has), launch("gnome-control-center", {"sound"}));
    openURLString("");  // does nothing and does not fail
}

}  // namespace
}  // namespace velto::engine
