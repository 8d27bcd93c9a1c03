// The update window's texts, word for word, for each answer of a check.
#include "testing/ui_test_kit.h"
#include "update/update_window.h"
#include "update/updater.h"

#include "store_test_support.h"

#include <gtest/gtest.h>

using namespace velto;
using ui::testing::TextTable;

namespace {

class QuietFramework final : public update::UpdateFramework {
public:
    void setDelegate(update::UpdateDelegate*) override {}
    void start() override {}
    std::optional<QDateTime> lastCheckDate() const override { return std::nullopt; }
    void probe() override {}
    bool canCheck() const override { return true; }
    void check() override {}
};

TEST(UpdateTexts, EachAnswerOfAUserCheck) {
    ui::testing::app();
    TestTime time;
    Updater updater{std::make_unique<QuietFramework>(), time};
    UpdateWindow window{updater};
    updater.checkForUpdates();
    EXPECT_EQ(window.windowTitle(), "Velto");
    ui::testing::expectTexts(window, {{"updateMessage", "Checking for updates…"}, {"", "Close"}});

    const struct {
        const char* what;
        update::FeedResult result;
        TextTable texts;
    } cases[] = {
        {"newer",
         {update::FeedItem{"1.5.0", "1.5", QUrl("https://example.org/r")}, std::nullopt},
         {{"updateMessage", "Version 1.5 is available."}, {"openDownloadPage", "Open Download Page"}, {"", "Close"}}},
        {"none", {std::nullopt, std::nullopt}, {{"updateMessage", "You're up to date."}, {"", "Close"}}},
        {"failed",
         {std::nullopt, QStringLiteral("the server answered HTTP 500")},
         {{"updateMessage", "Couldn't check for updates: the server answered HTTP 500"}, {"", "Close"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        updater.userCheckFinished(c.result);
        QCoreApplication::processEvents();
        ui::testing::expectTexts(window, c.texts);
    }
}

}  // namespace
