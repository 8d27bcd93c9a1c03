// The heads-up display's texts, word for word, in each of its rows.
#include "adapter_fakes.h"
#include "fakes.h"
#include "hud/hud_controller.h"
#include "hud/hud_view.h"
#include "shell/status_line.h"
#include "testing/ui_test_kit.h"
#include "velto/dictation/dictation_controller.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using ui::testing::expectTexts;
using ui::testing::TextTable;

TEST(HUDTextsTest, EachRowReadsAsDesigned) {
    struct Case {
        const char* what;
        HUDDisplay display;
        std::optional<QString> modeName;
        bool started;
        QString partialTranscript;
        TextTable texts;
    } cases[] = {
        {"recording in a mode",
         HUDDisplay::recording(),
         QStringLiteral("Email"),
         true,
         {},
         {{"modeLabel", "Email"}, {"timeLabel", "1:23"}}},
        {"recording raw", HUDDisplay::recording(), std::nullopt, false, {}, {}},
        {"transcribing",
         HUDDisplay::transcribing(),
         std::nullopt,
         false,
         QStringLiteral("so the plan"),
         {{"transcriptLabel", "so the plan"}}},
        {"one word inserted",
         HUDDisplay::inserted(1),
         std::nullopt,
         false,
         {},
         {{"countLabel", "Inserted · 1 word"}, {"undoLabel", "Ctrl+Z to undo"}}},
        {"none inserted",
         HUDDisplay::inserted(0),
         std::nullopt,
         false,
         {},
         {{"countLabel", "Inserted · 0 words"}, {"undoLabel", "Ctrl+Z to undo"}}},
        {"copied only",
         HUDDisplay::message(ui::copyOnlyMessage()),
         std::nullopt,
         false,
         {},
         {{"messageLabel", "Copied — press Ctrl+V to insert."}}},
    };
    ui::testing::app();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::ManualScheduler scheduler;
        HUDModel model;
        HUDView view(model, scheduler);
        model.setModeName(c.modeName);
        if (c.started) model.setRecordingStartedAt(scheduler.clock().wallNow() - 83s);
        model.setPartialTranscript(c.partialTranscript);
        model.setDisplay(c.display);
        expectTexts(view, c.texts);
    }
}

struct IdleTap final : engine::EventTapHotkeyBackend {
    bool start(engine::HotkeyKey) override { return true; }
    void stop() override {}
};

struct IdleGrab final : engine::CarbonHotkeyBackend {
    bool registerKey(engine::HotkeyKey) override { return true; }
    void unregisterKey() override {}
    void registerEscape() override {}
    void unregisterEscape() override {}
};

// A hotkey press while the speech model cannot transcribe: the card says
// why, as the panel's line does, and again at the next press.
TEST(HUDTextsTest, APressWithoutASpeechModelSaysWhyOnTheCard) {
    using engine::ModelLoadError;
    using engine::ModelPhase;
    struct Case {
        const char* what;
        ModelPhase stt;
        QString text;
    } cases[] = {
        {"downloading", ModelPhase::downloading(), "Speech model is still loading…"},
        {"preparing", ModelPhase::preparing(), "Speech model is still loading…"},
        {"failed for disk space", ModelPhase::failed(ModelLoadError::diskFull(5)),
         "Speech model failed: Not enough disk space"},
        {"failed offline", ModelPhase::failed(ModelLoadError::offline()), "Speech model failed: You're offline"},
    };
    ui::testing::app();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::ManualScheduler scheduler;
        HUDModel model;
        HUDController hud(model, scheduler, [](HUDModel&) { return std::make_unique<ui::testing::NullPanel>(); });
        HUDView view(model, scheduler);

        engine::DictationCollaborators parts;
        parts.audio = std::make_unique<engine::AudioCapture>([]() -> std::unique_ptr<platform::audio::AudioEngine> {
            ADD_FAILURE() << "a press without a speech model opened the microphone";
            return nullptr;
        });
        parts.hotkey =
            std::make_unique<engine::HotkeyMonitor>(std::make_unique<IdleTap>(), std::make_unique<IdleGrab>());
        parts.appContext = std::make_unique<engine::AppContext>([] { return engine::FrontmostApp{}; });
        parts.microphoneStatus = [] { return platform::audio::MicrophoneStatus::authorized; };
        parts.playCue = [](bool) { ADD_FAILURE() << "a cue played"; };
        auto stt = std::make_shared<engine::ParakeetSttEngine>(std::make_shared<engine::testing::FakeSpeechService>());
        auto controller = std::make_shared<engine::DictationController>(
            stt, nullptr, [] { return false; }, std::move(parts));
        engine::ModelProgress progress;
        progress.phase = c.stt;
        controller->sttFailureProvider = [progress]() -> std::optional<std::string> {
            if (const auto text = ui::sttFailureText(progress)) return text->toStdString();
            return std::nullopt;
        };
        QString status;
        controller->statusHandler = [&status](const std::string& text) { status = QString::fromStdString(text); };
        controller->alertHandler = [&hud](const std::string& text) { hud.showMessage(QString::fromStdString(text)); };

        for (int press = 0; press < 2; ++press) {
            controller->handlePress();
            controller->handleRelease();
            QCoreApplication::processEvents();
            EXPECT_EQ(status, c.text);
            expectTexts(view, {{"messageLabel", c.text}});
            scheduler.advance(HUDController::messageDuration);
            EXPECT_EQ(model.display(), HUDDisplay::hidden());
        }
    }
}

// Ctrl+Z stops a terminal's program: a terminal's paste gets no undo hint,
// and a paste the target never fetched names the key that pastes there.
TEST(HUDTextsTest, TerminalTargetsGetNoUndoHintAndTheirPasteKey) {
    const std::pair<HUDDisplay, TextTable> cases[] = {
        {HUDDisplay::inserted(3, false), {{"countLabel", "Inserted · 3 words"}}},
        {HUDDisplay::inserted(3, true), {{"countLabel", "Inserted · 3 words"}, {"undoLabel", "Ctrl+Z to undo"}}},
        {HUDDisplay::message(ui::copyOnlyMessage(true)), {{"messageLabel", "Copied — press Ctrl+Shift+V to insert."}}},
        {HUDDisplay::message(ui::copyOnlyMessage(false)), {{"messageLabel", "Copied — press Ctrl+V to insert."}}},
    };
    ui::testing::app();
    for (const auto& [display, texts] : cases) {
        engine::ManualScheduler scheduler;
        HUDModel model;
        HUDView view(model, scheduler);
        model.setDisplay(display);
        expectTexts(view, texts);
    }
}

}  // namespace
}  // namespace velto
