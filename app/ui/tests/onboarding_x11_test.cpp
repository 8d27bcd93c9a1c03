// The real executable's first start on a private Xvfb: the onboarding window
// appears at its fixed size; its close button records onboarding as complete;
// quitting while it is open does not. The loopback hub has no models, so the
// downloads fail behind the window.
#include "velto_x11.h"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

const QString welcome = QStringLiteral("Welcome to Velto");

// The stored settings document's flag; none while nothing was stored.
std::optional<bool> onboardingComplete(const VeltoUnderX11& velto) {
    const auto doc = velto.settingsDocument();
    if (!doc || !doc->contains(QLatin1String("onboardingComplete"))) return std::nullopt;
    return doc->value(QLatin1String("onboardingComplete")).toBool();
}

TEST(FirstStart, TheCloseButtonCompletesOnboarding) {
    application();
    VeltoUnderX11 velto;
    ASSERT_EQ(velto.error(), "");
    ASSERT_TRUE(velto.start());
    const auto window = velto.waitForWindow(welcome);
    ASSERT_TRUE(window) << velto.stderrText();
    EXPECT_EQ(window->geometry.size(), QSize(680, 760));

    velto.closeWindow(window->id);
    EXPECT_TRUE(waitFor([&] { return onboardingComplete(velto) == true; }));
    EXPECT_TRUE(waitFor([&] { return !velto.waitForWindow(welcome, 0); }, 3000)) << "the window goes";
    EXPECT_EQ(velto.process().state(), QProcess::Running) << "Velto stays in the tray";
}

TEST(FirstStart, QuittingWhileItIsOpenLeavesOnboardingIncomplete) {
    application();
    struct Case {
        const char* name;
        bool fromThePanel;  // else SIGTERM, the session ending, which takes the same quit path
    };
    for (const Case c : {Case{"the panel's Quit", true}, Case{"SIGTERM", false}}) {
        SCOPED_TRACE(c.name);
        VeltoUnderX11 velto({.tray = c.fromThePanel});
        ASSERT_EQ(velto.error(), "");
        ASSERT_TRUE(velto.start());
        ASSERT_TRUE(velto.waitForWindow(welcome)) << velto.stderrText();
        if (c.fromThePanel) {
            const auto card = velto.openPanel();
            ASSERT_TRUE(card) << velto.stderrText();
            // Quit asks "Quit Velto?"; the confirming Quit takes its place.
            VeltoUnderX11::click(VeltoUnderX11::quitButton(*card));
            VeltoUnderX11::click(VeltoUnderX11::quitButton(*card));
        } else {
            velto.process().terminate();
        }
        ASSERT_TRUE(velto.process().waitForFinished(10000)) << "Velto did not quit";
        EXPECT_EQ(velto.process().exitCode(), 0);
        EXPECT_NE(onboardingComplete(velto), true);
    }
}

}  // namespace
}  // namespace velto::test
