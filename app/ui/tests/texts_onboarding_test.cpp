// The onboarding window's texts, word for word, step by step.
#include "onboarding_fakes.h"
#include "texts_tier_picker.h"
#include "onboarding/keycap.h"
#include "onboarding/onboarding_view.h"

namespace velto::ui {
namespace {

using engine::ModelLoadError;
using engine::ModelPhase;
using platform::audio::MicrophoneStatus;
using Step = OnboardingFlow::Step;
using testing::joined;
using testing::progress;
using testing::TextTable;

struct OnboardingTexts : testing::OnboardingTest {
    // Walks to `step` with the models ready and, past the permissions, every
    // permission granted, then shows the models as given.
    void expectTexts(Step step, engine::ModelProgress stt, engine::ModelProgress llm, const TextTable& texts) {
        if (step > Step::permissions) {
            machine.microphone = MicrophoneStatus::authorized;
            machine.listen = machine.post = true;
        }
        OnboardingView view(store, models, system, scheduler, 17'179'869'184ull);
        models.stt = models.llm = progress(ModelPhase::ready());
        while (view.flow().step() != step && view.flow().canContinue()) view.flow().advance();
        ASSERT_EQ(view.flow().step(), step);
        models.stt = stt;
        models.llm = llm;
        models.stt.phaseStartedAt = models.llm.phaseStartedAt = scheduler.clock().wallNow();
        models.publish();
        testing::expectTexts(view, texts);
    }
    const engine::ModelProgress ready = progress(ModelPhase::ready(), 0, 2'510'000'000);
};

TEST_F(OnboardingTexts, Welcome) {
    expectTexts(Step::welcome, ready, ready,
                {
                    {"title", "Dictation that never leaves your computer."},
                    {"onboarding",
                     "Hold a hotkey, speak, and polished text appears in whatever app you're using. Your voice is "
                     "transcribed on this machine and never uploaded."},
                    {"primary", "Continue"},
                });
}

TEST_F(OnboardingTexts, PermissionsWithoutAMicrophoneDeniedAndGranted) {
    const TextTable inputMonitoring = {
        {"title", "Input Monitoring"},
        {"explanation",
         "Lets Velto see your push-to-talk key (Right Super) from any app — that key and Escape, nothing else."},
    };
    const TextTable accessibility = {
        {"title", "Accessibility access"},
        {"explanation",
         "Lets Velto type at your cursor. It's the only permission that sounds scary and the only one it needs."},
    };
    const TextTable footer = {{"back", "Back"}, {"primary", "Continue"}};
    const TextTable title = {{"title", "Three things, then you're done."}};
    expectTexts(
        Step::permissions, ready, ready,
        joined(
            {title,
             {
                 {"title", "Microphone access"},
                 {"explanation", "No microphone found — plug one in, or choose one in your desktop's sound settings."},
             },
             inputMonitoring,
             {
                 {"inputMonitoringRow",
                  "Your desktop only applies this one at launch, so Velto has to restart afterwards."},
                 {"relaunch", "Relaunch Velto"},
                 {"title", "Accessibility access"},
                 {"optional", "optional"},
                 accessibility[1],
                 {"accessibilityRow", "Skip it and dictated text is copied to the clipboard for you to paste."},
                 {"grantAccessibility", "Grant Access"},
             },
             footer}));

    machine.microphone = MicrophoneStatus::denied;
    expectTexts(Step::permissions, ready, ready,
                joined({title,
                        {
                            {"title", "Microphone access"},
                            {"explanation",
                             "Currently switched off for Velto. Turn it back on in your desktop's sound settings."},
                            {"openMicrophoneSettings", "Open System Settings"},
                        },
                        inputMonitoring,
                        {{"inputMonitoringRow",
                          "Your desktop only applies this one at launch, so Velto has to restart "
                          "afterwards."},
                         {"relaunch", "Relaunch Velto"}},
                        {{"title", "Accessibility access"},
                         {"optional", "optional"},
                         accessibility[1],
                         {"accessibilityRow", "Skip it and dictated text is copied to the clipboard for you to paste."},
                         {"grantAccessibility", "Grant Access"}},
                        footer}));

    machine.microphone = MicrophoneStatus::authorized;
    machine.listen = machine.post = true;
    expectTexts(Step::permissions, ready, ready,
                joined({title,
                        {
                            {"title", "Microphone access"},
                            {"explanation", "Only open while your hotkey is held, and transcribed on this computer."},
                        },
                        inputMonitoring,
                        accessibility,
                        footer}));
}

TEST_F(OnboardingTexts, HardwareWithAndWithoutADownloadUnderWay) {
    const TextTable top = {
        {"title", "How much accuracy do you want?"},
        {"memoryText",
         "Detected 16 GB of memory — the highlighted size is the suggestion, but the choice is yours. You can change "
         "it later in Settings."},
    };
    const TextTable speechNote = {
        {"speechNote", "The speech model (Parakeet TDT v3 (0.6B)) is the same on every size."}};
    expectTexts(Step::hardware, ready, ready,
                joined({top, testing::tierPickerTexts, speechNote, {{"back", "Back"}, {"primary", "Continue"}}}));
    expectTexts(
        Step::hardware, ready, progress(ModelPhase::downloading(), 420'000'000, 1'000'000'000),
        joined({top,
                testing::tierPickerTexts,
                speechNote,
                {
                    {"backgroundNote", "Downloading Qwen3 4B (4-bit) in the background — switching now restarts it."},
                    {"statusLine", "Downloading model · 42%"},
                    {"back", "Back"},
                    {"primary", "Continue"},
                }}));
}

TEST_F(OnboardingTexts, DownloadReadyFailedAndShortOfDisk) {
    const TextTable intro = {
        {"title", "Fetching the models."},
        {"downloadStep",
         "Fetched once from Hugging Face, then cached on your computer. They run entirely on this machine — nothing "
         "you say is ever uploaded."},
    };
    expectTexts(Step::download, ready, progress(ModelPhase::failed(ModelLoadError::cancelled())),
                joined({intro,
                        {
                            {"speechRow", "Speech · Parakeet TDT v3 (0.6B)"},
                            {"speechRow", "Ready"},
                            {"speechRow", "2.51 GB on disk"},
                            {"cleanupRow", "Cleanup · Qwen3 4B (4-bit)"},
                            {"cleanupRow", "Failed"},
                            {"cleanupRow", "This download was stopped."},
                            {"back", "Back"},
                            {"primary", "Continue Without Cleanup"},
                        }}));

    models.shortfall = 1'250'000'000;
    expectTexts(Step::download, progress(ModelPhase::failed(ModelLoadError::offline())),
                progress(ModelPhase::preparing(), 0, 1'000'000'000),
                joined({intro,
                        {
                            {"diskCard", "Not enough disk space"},
                            {"diskText", "Free up about 1.25 GB on this computer, then try again."},
                            {"diskTryAgain", "Try Again"},
                            {"openStorageSettings", "Open Storage Settings"},
                            {"speechRow", "Speech · Parakeet TDT v3 (0.6B)"},
                            {"speechRow", "Failed"},
                            {"speechRow", "Velto couldn't reach Hugging Face. Check your connection, then try again."},
                            {"speechTryAgain", "Try Again"},
                            {"cleanupRow", "Cleanup · Qwen3 4B (4-bit)"},
                            {"cleanupRow", "Preparing…"},
                            {"cleanupRow", "Loading 1 GB into memory"},
                            {"preparingNote",
                             "Almost there — Velto is preparing the models for this processor. This only happens "
                             "once."},
                            {"statusLine", "Downloading model · 100%"},
                            {"back", "Back"},
                            {"primary", "Continue"},
                        }}));
}

TEST_F(OnboardingTexts, TestAndDone) {
    expectTexts(
        Step::test, ready, ready,
        {
            {"title", "Try it out."},
            {"testInstruction", "Click into the box, then hold Right Super and speak. Release to insert the text."},
            {"back", "Back"},
            {"primary", "Continue"},
        });
    expectTexts(
        Step::done, ready, ready,
        {
            {"title", "You're all set."},
            {"onboarding", "Hold"},
            {"onboarding", "anywhere to dictate."},
            {"onboarding", "The hotkey, cleanup, and your custom dictionary all live in Settings, from the tray icon."},
            {"back", "Back"},
            {"primary", "Start Dictating"},
        });
    // The key cap draws its label itself.
    OnboardingView view(store, models, system, scheduler, 16ull << 30);
    EXPECT_EQ(view.findChild<Keycap*>()->text(), QStringLiteral("Right Super"));
}

}  // namespace
}  // namespace velto::ui
