// The heads-up display's texts, word for word, in each of its rows.
#include "adapter_fakes.h"
#include "fake_audio_engine.h"
#include "fakes.h"
#include "hud/hud_controller.h"
#include "hud/hud_view.h"
#include "shell/status_line.h"
#include "testing/ui_test_kit.h"
#include "velto/dictation/dictation_controller.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>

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
        {HUDDisplay::message(ui::copyOnlyMessage(engine::PasteKey::ctrlShiftV)),
         {{"messageLabel", "Copied — press Ctrl+Shift+V to insert."}}},
        {HUDDisplay::message(ui::copyOnlyMessage(engine::PasteKey::shiftInsert)),
         {{"messageLabel", "Copied — press Shift+Insert to insert."}}},
        {HUDDisplay::message(ui::copyOnlyMessage(engine::PasteKey::ctrlV)),
         {{"messageLabel", "Copied — press Ctrl+V to insert."}}},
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

// A clipboard that the target fetches from at a given moment, or never.
struct TimedClipboard final : engine::Clipboard {
    engine::ClipboardContent content;
    std::function<bool()> fetchedNow;
    engine::ClipboardContent save() override { return content; }
    void setText(const std::string& text) override {
        content.formats = {{"text/plain", QByteArray::fromStdString(text)}};
    }
    void restore(const engine::ClipboardContent& c) override { content = c; }
    bool textFetched() const override { return fetchedNow(); }
};

struct PostingKeys final : engine::PasteKeys {
    std::string windowClass;
    int& posted;
    explicit PostingKeys(int& count) : posted(count) {}
    bool secureInputActive() override { return false; }
    bool preflightPostAccess() override { return true; }
    bool requestPostAccess() override { return true; }
    bool postPaste(engine::PasteKey, unsigned) override {
        ++posted;
        return true;
    }
    std::string activeWindowClass() override { return windowClass; }
};

// A whole dictation whose paste the target fetches late or never, with the
// card wired as the composition root wires it: "Inserted" and the undo hint
// only once the text was fetched; one never fetched gets the copy-only
// notice at the limit, measured on the clock, and never a claim before it.
TEST(HUDTextsTest, APasteClaimsInsertedOnlyOnceTheTargetFetchedIt) {
    using ms = std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::optional<ms> fetchedAt;
        std::string windowClass;
        TextTable texts;  // at the end
    } cases[] = {
        {"fetched late", 700ms, "", {{"countLabel", "Inserted · 2 words"}, {"undoLabel", "Ctrl+Z to undo"}}},
        {"a terminal fetched late", 700ms, "XTerm", {{"countLabel", "Inserted · 2 words"}}},
        {"never fetched", std::nullopt, "", {{"messageLabel", "Copied — press Ctrl+V to insert."}}},
        {"a terminal never fetched",
         std::nullopt,
         "XTerm",
         {{"messageLabel", "Copied — press Shift+Insert to insert."}}},
    };
    ui::testing::app();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::ManualScheduler scheduler;
        HUDModel model;
        HUDController hud(model, scheduler, [](HUDModel&) { return std::make_unique<ui::testing::NullPanel>(); });
        HUDView view(model, scheduler);

        const auto start = scheduler.clock().monotonicNow();
        auto clipboard = std::make_shared<TimedClipboard>();
        clipboard->fetchedNow = [&] { return c.fetchedAt && scheduler.clock().monotonicNow() - start >= *c.fetchedAt; };
        int posted = 0;
        engine::DictationCollaborators parts;
        test::FakeEngineLog engines;
        test::FakeAudioEngine* microphone = nullptr;
        parts.audio = std::make_unique<engine::AudioCapture>([&engines, &microphone] {
            auto engine =
                std::make_unique<test::FakeAudioEngine>(platform::audio::AudioFormat{48000, 1, true}, engines);
            microphone = engine.get();
            return engine;
        });
        parts.hotkey =
            std::make_unique<engine::HotkeyMonitor>(std::make_unique<IdleTap>(), std::make_unique<IdleGrab>());
        parts.appContext = std::make_unique<engine::AppContext>([] { return engine::FrontmostApp{}; });
        parts.microphoneStatus = [] { return platform::audio::MicrophoneStatus::authorized; };
        parts.playCue = [](bool) {};
        auto keys = std::make_unique<PostingKeys>(posted);
        keys->windowClass = c.windowClass;
        parts.inserter = std::make_shared<engine::TextInserter>(clipboard, clipboard, std::move(keys), scheduler,
                                                                engine::TextInserter::blockingMainThreadHop);
        auto service = std::make_shared<engine::testing::FakeSpeechService>();
        service->next->text = "hello world";
        auto stt = std::make_shared<engine::ParakeetSttEngine>(service);
        stt->load();
        auto controller = std::make_shared<engine::DictationController>(
            stt, nullptr, [] { return false; }, std::move(parts));
        controller->start(engine::HotkeyKey::rightCommand);
        controller->settingsProvider = [] {
            velto_core::Settings settings = velto_core::defaultSettings();
            settings.rawMode = true;
            return settings;
        };
        bool copiedOnly = false;
        bool done = false;
        controller->copyOnlyHandler = [&](engine::PasteKey key) {
            copiedOnly = true;
            hud.showMessage(ui::copyOnlyMessage(key));
        };
        controller->completionHandler = [&](const engine::DictationOutcome& outcome) {
            if (!std::exchange(copiedOnly, false))
                hud.showInserted(QString::fromStdString(outcome.cleaned).split(' ', Qt::SkipEmptyParts).size(),
                                 !outcome.terminalPaste);
            done = true;
        };

        controller->handlePress();
        ASSERT_NE(microphone, nullptr);
        microphone->feed(test::sineFrames(48000, 1, 220, 0.3, 48000));
        controller->handleRelease();
        // The pipeline runs on its own queue, its paste and its outcome hop
        // here; once the queue has run past it, both have been sent.
        std::atomic<bool> ran = false;
        controller->workQueue->async([&ran] { ran = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 10000));
        QCoreApplication::processEvents();
        ASSERT_EQ(posted, 1);
        std::optional<ms> shownAt;
        for (ms now{10}; now <= 3s; now += 10ms) {
            scheduler.advance(10ms);
            QCoreApplication::processEvents();
            const HUDDisplay display = model.display();
            if (!c.fetchedAt || now < *c.fetchedAt) {
                EXPECT_NE(display.kind(), HUDDisplay::Kind::inserted) << "a claim before the fetch, at " << now.count();
            }
            if (!shownAt &&
                (display.kind() == HUDDisplay::Kind::inserted || display.kind() == HUDDisplay::Kind::message))
                shownAt = now;
            if (shownAt) break;
        }
        ASSERT_TRUE(shownAt);
        EXPECT_TRUE(done);
        expectTexts(view, c.texts);
        const ms due = c.fetchedAt ? *c.fetchedAt : std::chrono::duration_cast<ms>(engine::TextInserter::restoreLimit);
        EXPECT_GE(*shownAt, due);
        EXPECT_LE(*shownAt, due + std::chrono::duration_cast<ms>(engine::TextInserter::restorePoll));
    }
}

}  // namespace
}  // namespace velto
