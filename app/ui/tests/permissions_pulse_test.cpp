// The permissions step's microphone row against a real PulseAudio server of
// the test's own that starts after the window is open, then restarts under
// it: the row and the primary button follow the server within five ticks of
// the step's poll, without a restart of Velto.
#include "onboarding_fakes.h"
#include "onboarding/permissions_step_view.h"
#include "pulse_server.h"
#include "velto/design/styled_label.h"

#include <QPushButton>

namespace velto::ui {
namespace {

using Step = OnboardingFlow::Step;

struct PermissionsWithPulse : testing::OnboardingTest {
    test::PulseServer server;

    // Ticks of the step's poll until `done`, at most `ticks`; -1 if never.
    int ticksUntil(const std::function<bool()>& done, int ticks = 5) {
        for (int i = 0; i <= ticks; ++i) {
            if (done()) return i;
            scheduler.advance(OnboardingFlow::pollInterval);
        }
        return -1;
    }
};

TEST_F(PermissionsWithPulse, TheMicrophoneRowFollowsAServerThatStartsLateAndRestarts) {
    server.exportEnvironment();
    system.microphoneStatus = [] { return platform::audio::microphoneStatus(); };
    machine.listen = machine.post = true;
    OnboardingView& view = openAt(Step::permissions);
    auto* steps = view.findChild<PermissionsStepView*>();
    ASSERT_NE(steps, nullptr);
    PermissionRow* mic = steps->microphoneRow();
    auto* primary = view.findChild<QPushButton*>(QStringLiteral("primary"));
    ASSERT_NE(primary, nullptr);
    const QString noMicrophone =
        QStringLiteral("No microphone found — plug one in, or choose one in your desktop's sound settings.");
    EXPECT_FALSE(mic->isGranted());
    EXPECT_EQ(mic->explanationLabel()->text(), noMicrophone);
    EXPECT_FALSE(primary->isEnabled());

    ASSERT_EQ(server.start(), "");
    EXPECT_GE(ticksUntil([&] { return mic->isGranted(); }), 0) << "the row never saw the server";
    EXPECT_TRUE(primary->isEnabled());

    server.stop();
    EXPECT_GE(ticksUntil([&] { return !mic->isGranted(); }), 0) << "the server went, the row stayed granted";
    EXPECT_EQ(mic->explanationLabel()->text(), noMicrophone);
    EXPECT_FALSE(primary->isEnabled());

    ASSERT_EQ(server.start(), "");
    EXPECT_GE(ticksUntil([&] { return mic->isGranted(); }), 0) << "the row never saw the server come back";
    EXPECT_TRUE(primary->isEnabled());
}

}  // namespace
}  // namespace velto::ui
