// The Hotkey pane's mode segments set the mode they name, whatever it was.
#include "fakes.h"
#include "settings/hotkey_pane.h"

#include <QPushButton>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;

namespace {

struct HotkeyPaneTest : UiTest {};

TEST_F(HotkeyPaneTest, EachModeSegmentSetsItsModeFromEitherMode) {
    struct Case {
        bool toggleBefore;
        const char* segment;
        bool toggleAfter;
    } cases[] = {
        {false, "toggleButton", true},
        {true, "toggleButton", true},
        {false, "holdButton", false},
        {true, "holdButton", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.segment) + (c.toggleBefore ? " from Toggle" : " from Hold"));
        MemoryDefaults defaults;
        SettingsStore settings(defaults, 16ull << 30);
        settings.setHotkeyToggle(c.toggleBefore);
        HotkeyPane pane(settings);
        const int writes = defaults.writes;
        pane.findChild<QPushButton*>(QLatin1String(c.segment))->click();
        EXPECT_EQ(settings.hotkeyToggle(), c.toggleAfter);
        EXPECT_EQ(defaults.writes, writes + 1) << "the choice is saved at once";
        EXPECT_EQ(pane.findChild<QPushButton*>(QStringLiteral("toggleButton"))->isChecked(), c.toggleAfter);
        EXPECT_EQ(pane.findChild<QPushButton*>(QStringLiteral("holdButton"))->isChecked(), !c.toggleAfter);
    }
}

}  // namespace
