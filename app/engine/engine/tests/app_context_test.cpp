#include "velto/engine/app_context.h"

#include "qt_env.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velto::engine {
namespace {

TEST(AppContext, DefaultsBeforeTheControllerWiresIt) {
    AppContext context([] { return FrontmostApp{}; });
    EXPECT_EQ(context.quickModeIdProvider(), std::nullopt);
    EXPECT_TRUE(context.overridesProvider().empty());
    EXPECT_TRUE(context.customModesProvider().empty());
    EXPECT_EQ(context.frontmostBundleId(), "");
    EXPECT_EQ(context.frontmostApp(), FrontmostApp{});
}

TEST(AppContext, ModeInputsReadInOrder) {
    std::vector<std::string> order;
    AppContext context([&] {
        order.push_back("frontmost");
        return FrontmostApp{"org.gnome.TextEditor", "Text Editor"};
    });
    context.quickModeIdProvider = [&] {
        order.push_back("quick");
        return std::optional<std::string>("casual");
    };
    context.overridesProvider = [&] {
        order.push_back("overrides");
        return std::vector<AppModeOverride>{{"org.gnome.TextEditor", "formal"}};
    };
    context.customModesProvider = [&] {
        order.push_back("custom");
        return std::vector<CustomMode>{{"m1", "Memo", "Short."}};
    };
    const ModeInputs in = context.modeInputs();
    EXPECT_EQ(order, (std::vector<std::string>{"frontmost", "quick", "overrides", "custom"}));
    EXPECT_EQ(in.bundleId, "org.gnome.TextEditor");
    EXPECT_EQ(in.quickModeId, "casual");
    ASSERT_EQ(in.overrides.size(), 1u);
    EXPECT_EQ(in.customModes[0].name, "Memo");
}

TEST(AppContext, ReadsOnTheMainThreadFromAnyThread) {
    test::ensureApp();
    const auto mainThread = std::this_thread::get_id();
    std::thread::id readOn;
    AppContext context([&] {
        readOn = std::this_thread::get_id();
        return FrontmostApp{"a.b", "AB"};
    });
    std::atomic<bool> done = false;
    std::string id;
    std::thread worker([&] {
        id = context.frontmostBundleId();
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(id, "a.b");
    EXPECT_EQ(readOn, mainThread);
}

}  // namespace
}  // namespace velto::engine
