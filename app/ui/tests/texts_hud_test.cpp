// The heads-up display's texts, word for word, in each of its rows.
#include "hud/hud_view.h"
#include "shell/status_line.h"
#include "testing/ui_test_kit.h"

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
