// The real executable's first start on a private Xvfb: the onboarding window
// appears at its fixed size; its close button records onboarding as complete;
// quitting while it is open does not. The loopback hub has no models, so the
// downloads fail behind the window.
#include "velto_x11.h"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

struct FirstStart : ::testing::Test {
    VeltoUnderX11 velto;

    void SetUp() override {
        application();
        ASSERT_EQ(velto.error(), "");
        ASSERT_TRUE(velto.start());
    }

    // The stored settings document's flag; none while nothing was stored.
    std::optional<bool> onboardingComplete() {
        const auto doc = velto.settingsDocument();
        if (!doc || !doc->contains(QLatin1String("onboardingComplete"))) return std::nullopt;
        return doc->value(QLatin1String("onboardingComplete")).toBool();
    }
};

TEST_F(FirstStart, TheCloseButtonCompletesOnboarding) {
    const auto window = velto.waitForWindow(QStringLiteral("Welcome to Velto"));
    ASSERT_TRUE(window) << velto.stderrText();
    EXPECT_EQ(window->geometry.size(), QSize(680, 760));

    velto.closeWindow(window->id);
    EXPECT_TRUE(waitFor([&] { return onboardingComplete() == true; }));
    EXPECT_TRUE(waitFor([&] { return !velto.waitForWindow(QStringLiteral("Welcome to Velto"), 0); }, 3000))
        << "the window goes";
    EXPECT_EQ(velto.process().state(), QProcess::Running) << "Velto stays in the tray";
}

TEST_F(FirstStart, QuittingWhileItIsOpenLeavesOnboardingIncomplete) {
    ASSERT_TRUE(velto.waitForWindow(QStringLiteral("Welcome to Velto"))) << velto.stderrText();
    // SIGTERM takes the app's quit path, the one the panel's Quit takes.
    velto.process().terminate();
    ASSERT_TRUE(velto.process().waitForFinished(5000));
    EXPECT_EQ(velto.process().exitCode(), 0);
    EXPECT_NE(onboardingComplete(), true);
}

}  // namespace
}  // namespace velto::test
