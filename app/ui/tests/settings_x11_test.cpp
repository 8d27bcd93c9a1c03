// The real executable with a tray (trayer), a microphone (a PulseAudio null
// sink) and the tiny speech model from the loopback hub: the panel's Settings
// button opens the settings window, and a hotkey chosen in its Hotkey pane
// starts a recording.
#include "velto_x11.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velto::test {
namespace {

class SettingsFromTheTray : public ::testing::Test {
protected:
    VeltoUnderX11 velto{{.tray = true, .audio = true}};

    void SetUp() override {
        application();
        ASSERT_EQ(velto.error(), "");
        serveTinySpeechModel(velto.hub(), velto.folder().path());
        ASSERT_TRUE(velto.start());
        // The first start's onboarding, closed: that counts as done and loads the models.
        ASSERT_TRUE(velto.closeOnboarding()) << velto.stderrText();
    }
};

TEST_F(SettingsFromTheTray, ThePanelsSettingsButtonOpensTheWindow) {
    const auto settings = velto.openSettings();
    ASSERT_TRUE(settings) << velto.stderrText();
    EXPECT_EQ(settings->geometry.size(), QSize(820, 560));
}

TEST_F(SettingsFromTheTray, CtrlAltDChosenInTheHotkeyPaneStartsARecording) {
    const auto settings = velto.openSettings();
    ASSERT_TRUE(settings) << velto.stderrText();
    VeltoUnderX11::click(VeltoUnderX11::sidebarRow(*settings, 2));  // Hotkey
    // From the sidebar to the hotkey picker, then its last entry, "Ctrl Alt D".
    xdotool({"key", "--delay", "100", "Tab", "End"});
    ASSERT_TRUE(waitFor([&] {
        const auto doc = velto.settingsDocument();
        return doc && doc->value(QLatin1String("hotkeyKey")).toString() == QLatin1String("controlOptionD");
    })) << "Ctrl Alt D was not chosen";

    // The heads-up display is the window a recording brings up. The speech
    // model may still be loading at first, when a press only sets the status.
    const auto before = velto.visibleWindows();
    const auto isNew = [&](const VeltoUnderX11::Window& w) {
        return std::none_of(before.begin(), before.end(), [&](const auto& b) { return b.id == w.id; });
    };
    bool recording = false;
    waitFor([&] {
        xdotool({"keydown", "ctrl+alt+d"});
        recording = waitFor(
            [&] {
                const auto now = velto.visibleWindows();
                return std::any_of(now.begin(), now.end(), isNew);
            },
            3000);
        xdotool({"keyup", "ctrl+alt+d"});
        return recording;
    });
    EXPECT_TRUE(recording) << velto.stderrText();
}

}  // namespace
}  // namespace velto::test
