// The tray panel's texts, word for word, in each of its looks.
#include "fakes.h"
#include "tray/stats_panel_view.h"

#include <QToolButton>

#include <unicode/locid.h>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;

namespace {

struct TrayTextsTest : UiTest {
    Harness h;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<StatsPanelView> view;

    void SetUp() override {
        UiTest::SetUp();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        model = std::make_unique<AppModel>(h.services());
        view = std::make_unique<StatsPanelView>(model->statsStore(), model->settingsStore(), *model);
    }
};

// The picker's entries and the footer, below what changes.
const TextTable modeRow = {
    {"", "Mode"},
    {"modePicker", "Automatic"},
    {"modePicker", "Formal"},
    {"modePicker", "Casual"},
    {"modePicker", "Technical"},
    {"modePicker", "Neutral"},
};
const TextTable footer = {{"settingsButton", "Settings"}, {"historyButton", "History"}, {"quitButton", "Quit"}};

TEST_F(TrayTextsTest, BeforeTheFirstDictation) {
    expectTexts(*view, joined({{
                                   {"", "Velto"},
                                   {"statusLine", "Loading models…"},
                                   {"firstUseHint", "Start dictating — hold Right Super and speak."},
                               },
                               modeRow,
                               footer}));
}

TEST_F(TrayTextsTest, FiguresThenTheQuitQuestion) {
    h.manager->stt.phase = engine::ModelPhase::ready();
    h.manager->llm.phase = engine::ModelPhase::ready();
    h.manager->publish();
    // 1,300 words at 40 a minute, none of it dictated: 32m 30s saved.
    for (int i = 0; i < 1300; ++i) model->statsStore().record("word", "word", 0);
    TextTable figures = {{"", "Velto"}, {"statusLine", "Ready — Right Super to dictate."}};
    for (const char* block : {"TODAY", "LAST 7 DAYS", "ALL TIME"})
        figures.insert(figures.end(), {{"figures", block},
                                       {"figures", "1,300"},
                                       {"figures", "Words"},
                                       {"figures", "0"},
                                       {"figures", "Fillers cut"},
                                       {"figures", "32m 30s"},
                                       {"figures", "Time saved"}});
    expectTexts(*view, joined({figures, modeRow, footer}));

    view->findChild<QToolButton*>("quitButton")->click();
    expectTexts(*view, joined({figures,
                               modeRow,
                               {{"", "Quit Velto?"}, {"cancelQuitButton", "Cancel"}, {"confirmQuitButton", "Quit"}}}));
}

}  // namespace
