// The real executable with a tray (trayer), a microphone (a PulseAudio null
// sink) and the tiny speech model from the loopback hub: the panel's Settings
// button opens the settings window, and a hotkey chosen in its Hotkey pane
// starts a recording.
#include "velto_x11.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velto::test {
namespace {

// The settings sidebar: rows of 28 below a 10 inset, Hotkey third.
constexpr int sidebarInset = 10;
constexpr int sidebarRow = 28;

class SettingsFromTheTray : public ::testing::Test {
protected:
    VeltoUnderX11 velto{{.tray = true, .audio = true}};

    void SetUp() override {
        application();
        ASSERT_EQ(velto.error(), "");
        serveTinySpeechModel(velto.hub(), velto.folder().path());
        ASSERT_TRUE(velto.start());
        // The first start's onboarding, closed: that counts as done and loads the models.
        const auto onboarding = velto.waitForWindow(QStringLiteral("Welcome to Velto"));
        ASSERT_TRUE(onboarding) << velto.stderrText();
        velto.closeWindow(onboarding->id);
        ASSERT_TRUE(waitFor([&] {
            const auto doc = velto.settingsDocument();
            return doc && doc->value(QLatin1String("onboardingComplete")).toBool();
        }));
    }

    // Opens the panel from the tray and clicks its Settings button; the window that opens.
    std::optional<VeltoUnderX11::Window> openSettingsFromThePanel() {
        const auto card = velto.openPanel();
        if (!card) {
            ADD_FAILURE() << "the panel did not open: " << velto.stderrText();
            return std::nullopt;
        }
        VeltoUnderX11::click(VeltoUnderX11::settingsButton(*card));
        return velto.waitForWindow(QStringLiteral("Velto Settings"));
    }
};

TEST_F(SettingsFromTheTray, ThePanelsSettingsButtonOpensTheWindow) {
    const auto settings = openSettingsFromThePanel();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->geometry.size(), QSize(820, 560));
}

TEST_F(SettingsFromTheTray, CtrlAltDChosenInTheHotkeyPaneStartsARecording) {
    const auto settings = openSettingsFromThePanel();
    ASSERT_TRUE(settings);
    const QPoint hotkeyRow =
        settings->geometry.topLeft() + QPoint(sidebarInset + 60, sidebarInset + 2 * sidebarRow + sidebarRow / 2);
    VeltoUnderX11::click(hotkeyRow);
    // From the sidebar to the hotkey picker, then its last entry, "Ctrl Alt D".
    xdotool({"key", "--delay", "100", "Tab", "Tab", "End"});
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
