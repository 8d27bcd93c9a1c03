#include "onboarding_fakes.h"
#include "onboarding/permissions_step_view.h"

#include "velto/design/styled_label.h"

#include <QPushButton>
#include <QSignalSpy>

namespace velto::ui {
namespace {

using platform::audio::MicrophoneStatus;

struct PermissionsStep : testing::OnboardingTest {
    // Would show with the window: the widget and every parent up to it.
    static bool visible(const QWidget* w) { return w && w->isVisibleTo(w->window()); }
    static QPushButton* button(QWidget& view, const char* name) {
        auto* b = view.findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    void tick() { scheduler.advance(OnboardingFlow::pollInterval); }
};

TEST_F(PermissionsStep, RowsFollowTheProbe) {
    const QString allowed = QStringLiteral("Only open while your hotkey is held, and transcribed on this computer.");
    const QString switchedOff =
        QStringLiteral("Currently switched off for Velto. Turn it back on in your desktop's sound settings.");
    const QString noMicrophone =
        QStringLiteral("No microphone found — plug one in, or choose one in your desktop's sound settings.");
    const struct {
        const char* name;
        MicrophoneStatus mic;
        bool listen, post;
        QString micText;
        bool grantButton, settingsButton;
    } cases[] = {
        {"no microphone, nothing granted", MicrophoneStatus::notDetermined, false, false, noMicrophone, false, false},
        {"microphone denied", MicrophoneStatus::denied, false, true, switchedOff, false, true},
        {"all granted", MicrophoneStatus::authorized, true, true, allowed, false, false},
        {"no microphone, listen granted", MicrophoneStatus::notDetermined, true, false, noMicrophone, false, false},
    };
    store.setHotkeyKey(engine::HotkeyKey::rightOption);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.microphone = c.mic;
        machine.listen = c.listen;
        machine.post = c.post;
        OnboardingFlow flow(models, system, scheduler);
        PermissionsStepView view(flow, store, system);
        PermissionRow* mic = view.microphoneRow();
        EXPECT_EQ(mic->isGranted(), c.mic == MicrophoneStatus::authorized);
        EXPECT_EQ(mic->titleLabel()->text(), QStringLiteral("Microphone access"));
        EXPECT_EQ(mic->explanationLabel()->text(), c.micText);
        // Every explanation, the no-microphone one too, in the explanation style.
        for (bool dark : {false, true})
            EXPECT_EQ(mic->explanationLabel()->color().value(dark), design::Palette::inkTertiary.value(dark));
        EXPECT_EQ(visible(button(view, "grantMicrophone")), c.grantButton);
        EXPECT_EQ(visible(button(view, "openMicrophoneSettings")), c.settingsButton);
        // Without a device no request can help: no empty action block either.
        EXPECT_EQ(visible(mic->action()), c.grantButton || c.settingsButton);
        EXPECT_EQ(mic->optionalLabel(), nullptr);

        PermissionRow* listen = view.inputMonitoringRow();
        EXPECT_EQ(listen->isGranted(), c.listen);
        EXPECT_EQ(listen->explanationLabel()->text(),
                  QStringLiteral("Lets Velto see your push-to-talk key (Right Alt) from any app — that key and Escape, "
                                 "nothing else."));
        EXPECT_EQ(visible(listen->action()), !c.listen);
        EXPECT_EQ(listen->optionalLabel(), nullptr);

        PermissionRow* post = view.accessibilityRow();
        EXPECT_EQ(post->isGranted(), c.post);
        ASSERT_NE(post->optionalLabel(), nullptr);
        EXPECT_EQ(visible(post->optionalLabel()), !c.post);
        EXPECT_EQ(visible(post->action()), !c.post);
    }
}

TEST_F(PermissionsStep, TheHotkeyStartsOnceWhenListenAccessTurnsGranted) {
    OnboardingFlow flow(models, system, scheduler);
    tick();
    EXPECT_TRUE(log.empty());
    machine.listen = true;
    tick();
    EXPECT_EQ(log, (testing::OnboardingLog{"startHotkey"}));
    tick();
    tick();
    EXPECT_EQ(log.size(), 1u) << "later ticks start nothing";
    machine.listen = false;
    tick();
    EXPECT_FALSE(flow.permissions().inputMonitoringGranted) << "a revoke shows on the next tick";
    machine.listen = true;
    tick();
    EXPECT_EQ(log.size(), 2u) << "a new grant is a new change";

    log.clear();
    OnboardingFlow granted(models, system, scheduler);
    tick();
    tick();
    EXPECT_TRUE(std::count(log.begin(), log.end(), "startHotkey") == 0) << "granted from the first frame";
}

TEST_F(PermissionsStep, TheMicrophoneAnswerShowsWithoutWaitingForATick) {
    OnboardingFlow flow(models, system, scheduler);
    PermissionsStepView view(flow, store, system);
    machine.answer = MicrophoneStatus::authorized;
    flow.requestMicrophone();  // asked by the flow: the row offers no button without a device
    EXPECT_EQ(log, (testing::OnboardingLog{"requestMicrophone"}));
    EXPECT_TRUE(flow.permissions().micAuthorized);
    EXPECT_TRUE(view.microphoneRow()->isGranted());

    machine.microphone = MicrophoneStatus::notDetermined;
    tick();
    machine.answer = MicrophoneStatus::denied;
    flow.requestMicrophone();
    EXPECT_TRUE(flow.permissions().micDenied);
    EXPECT_TRUE(visible(button(view, "openMicrophoneSettings")));
}

TEST_F(PermissionsStep, TheMicrophoneRowFollowsADevicePluggedInLater) {
    OnboardingFlow flow(models, system, scheduler);
    PermissionsStepView view(flow, store, system);
    const auto explanation = [&] { return view.microphoneRow()->explanationLabel()->text(); };
    ASSERT_TRUE(explanation().startsWith(QStringLiteral("No microphone found")));
    machine.microphone = MicrophoneStatus::authorized;
    tick();
    EXPECT_TRUE(view.microphoneRow()->isGranted());
    EXPECT_EQ(explanation(), QStringLiteral("Only open while your hotkey is held, and transcribed on this computer."));
    machine.microphone = MicrophoneStatus::notDetermined;
    tick();
    EXPECT_FALSE(view.microphoneRow()->isGranted());
    EXPECT_TRUE(explanation().startsWith(QStringLiteral("No microphone found"))) << "unplugged again";
}

TEST_F(PermissionsStep, OnlyTheMicrophoneHasASettingsPage) {
    machine.microphone = MicrophoneStatus::denied;
    OnboardingFlow flow(models, system, scheduler);
    PermissionsStepView view(flow, store, system);
    button(view, "openMicrophoneSettings")->click();
    EXPECT_EQ(
        log,
        (testing::OnboardingLog{"open x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}));
    // The other two rows keep their texts and offer no settings page.
    int settingsButtons = 0;
    for (const auto* b : view.findChildren<QPushButton*>())
        settingsButtons += visible(b) && b->text() == QStringLiteral("Open System Settings");
    EXPECT_EQ(settingsButtons, 1);
    EXPECT_TRUE(visible(view.inputMonitoringRow()->explanationLabel()));
    EXPECT_TRUE(visible(view.accessibilityRow()->explanationLabel()));
    machine.post = true;
    button(view, "grantAccessibility")->click();
    EXPECT_TRUE(view.accessibilityRow()->isGranted()) << "Grant Access reads the state again";
}

TEST_F(PermissionsStep, RelaunchQuitsOnlyWhenTheNewInstanceStarted) {
    OnboardingFlow flow(models, system, scheduler);
    PermissionsStepView view(flow, store, system);
    QSignalSpy quits(&view, &PermissionsStepView::quitRequested);
    auto* error = view.findChild<design::StyledLabel*>(QStringLiteral("relaunchError"));
    ASSERT_NE(error, nullptr);

    machine.relaunchStarts = false;
    button(view, "relaunch")->click();
    EXPECT_EQ(quits.count(), 0) << "Velto keeps running";
    EXPECT_TRUE(visible(error));

    machine.relaunchStarts = true;
    button(view, "relaunch")->click();
    EXPECT_EQ(quits.count(), 1);
    EXPECT_FALSE(visible(error));
    EXPECT_EQ(log, (testing::OnboardingLog{"relaunch", "relaunch"}));
}

TEST_F(PermissionsStep, Renderings) {
    const struct {
        const char* name;
        MicrophoneStatus mic;
        bool listen, post;
    } cases[] = {
        {"no-microphone", MicrophoneStatus::notDetermined, false, false},
        {"microphone-denied", MicrophoneStatus::denied, false, false},
        {"granted", MicrophoneStatus::authorized, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.microphone = c.mic;
        machine.listen = c.listen;
        machine.post = c.post;
        openAt(OnboardingFlow::Step::permissions);
        testing::expectMatchesReference(*window,
                                        QStringLiteral("onboarding/permissions-") + QString::fromLatin1(c.name));
    }
}

}  // namespace
}  // namespace velto::ui
