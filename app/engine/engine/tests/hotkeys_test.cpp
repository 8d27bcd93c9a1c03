#include "velto/engine/hotkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::engine {
namespace {

TEST(HotkeyKey, TableOrderLabelsAndStoredNames) {
    struct Row {
        HotkeyKey key;
        const char* id;
        const char* label;
        bool modifierOnly;
    };
    const Row rows[] = {
        {HotkeyKey::rightCommand, "rightCommand", "Right Super", true},
        {HotkeyKey::leftCommand, "leftCommand", "Left Super", true},
        {HotkeyKey::rightOption, "rightOption", "Right Alt", true},
        {HotkeyKey::leftOption, "leftOption", "Left Alt", true},
        {HotkeyKey::rightControl, "rightControl", "Right Ctrl", true},
        {HotkeyKey::controlSpace, "controlSpace", "Ctrl Space", false},
        {HotkeyKey::optionSpace, "optionSpace", "Alt Space", false},
        {HotkeyKey::controlOptionD, "controlOptionD", "Ctrl Alt D", false},
    };
    ASSERT_EQ(std::size(rows), allHotkeyKeys.size());
    for (std::size_t i = 0; i < allHotkeyKeys.size(); ++i) {
        EXPECT_EQ(allHotkeyKeys[i], rows[i].key);
        EXPECT_EQ(id(rows[i].key), rows[i].id);
        EXPECT_EQ(label(rows[i].key), rows[i].label);
        EXPECT_EQ(isModifierOnly(rows[i].key), rows[i].modifierOnly);
        EXPECT_EQ(decodeHotkeyKey(rows[i].id), rows[i].key);
    }
    EXPECT_EQ(defaultHotkeyKey, HotkeyKey::rightCommand);
    for (const char* bad : {"", "ControlOptionD", "controlOptionD ", "rightCmd", "Right Super"})
        EXPECT_EQ(decodeHotkeyKey(bad), std::nullopt) << bad;
}

struct Log {
    std::vector<std::string> calls;
};

struct FakeTap final : EventTapHotkeyBackend {
    Log* log;
    bool accept = true;
    explicit FakeTap(Log* l) : log(l) {}
    bool start(HotkeyKey key) override {
        log->calls.push_back("tap.start " + std::string(id(key)));
        return accept;
    }
    void stop() override { log->calls.push_back("tap.stop"); }
};

struct FakeGrab final : CarbonHotkeyBackend {
    Log* log;
    bool accept = true;
    explicit FakeGrab(Log* l) : log(l) {}
    bool registerKey(HotkeyKey key) override {
        log->calls.push_back("grab " + std::string(id(key)));
        return accept;
    }
    void unregisterKey() override { log->calls.push_back("ungrab"); }
    void registerEscape() override { log->calls.push_back("grab escape"); }
    void unregisterEscape() override { log->calls.push_back("ungrab escape"); }
};

struct Monitor : ::testing::Test {
    Log log;
    FakeTap* tap = new FakeTap(&log);
    FakeGrab* grab = new FakeGrab(&log);
    HotkeyMonitor monitor{std::unique_ptr<EventTapHotkeyBackend>(tap), std::unique_ptr<CarbonHotkeyBackend>(grab)};
};

TEST_F(Monitor, SetKeyBeforeStartOnlyStores) {
    monitor.setKey(HotkeyKey::controlSpace);
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(monitor.started);
    EXPECT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.started);
    EXPECT_EQ(log.calls, std::vector<std::string>{"grab controlSpace"});
}

TEST_F(Monitor, SwitchesBackendWithTheKey) {
    EXPECT_TRUE(monitor.start());
    monitor.setKey(HotkeyKey::controlSpace);
    monitor.setKey(HotkeyKey::rightOption);
    monitor.setKey(HotkeyKey::controlSpace);
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"tap.start rightCommand", "tap.stop", "ungrab", "grab controlSpace", "tap.stop",
                                        "ungrab", "tap.start rightOption", "tap.stop", "ungrab", "grab controlSpace"}));
    grab->accept = false;
    monitor.setKey(HotkeyKey::controlOptionD);  // the outcome is not reported
    tap->accept = false;
    monitor.setKey(HotkeyKey::leftCommand);
    EXPECT_FALSE(monitor.start()) << "start reports the backend's refusal";
}

TEST_F(Monitor, ForwardsToTheCurrentCallbacks) {
    int presses = 0, releases = 0, escapes = 0;
    monitor.start();
    // Callbacks set after the wiring still receive the reports.
    monitor.onPress = [&] { ++presses; };
    monitor.onRelease = [&] { ++releases; };
    tap->onPress();
    grab->onPress();
    tap->onRelease();
    tap->onEscape();  // no escape callback yet: nothing happens
    monitor.onEscape = [&] { ++escapes; };
    grab->onEscape();
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(escapes, 1);
}

}  // namespace
}  // namespace velto::engine
