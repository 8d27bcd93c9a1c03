#include "testing/ui_test_kit.h"
#include "focus_probe.h"
#include "update/update_window.h"
#include "update/updater.h"

#include "store_test_support.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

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

struct WindowTest : ::testing::Test {
    QApplication& app = ui::testing::app();
    TestTime time;
    Updater updater{std::make_unique<QuietFramework>(), time};
    UpdateWindow window{updater};

    QString message() const { return window.findChild<QLabel*>("updateMessage")->text(); }
    bool canOpen() const { return !window.findChild<QPushButton*>("openDownloadPage")->isHidden(); }
    // The label is as tall as its wrapped text needs: nothing is cut.
    void expectWholeMessageShown() const {
        const auto* label = window.findChild<QLabel*>("updateMessage");
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << message().toStdString();
        EXPECT_TRUE(window.rect().contains(label->geometry()));
    }
    void finish(const update::FeedResult& result) {
        updater.userCheckFinished(result);
        QCoreApplication::processEvents();
    }
};

// Each answer of a check, word for word.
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

TEST_F(WindowTest, AUserCheckOpensTheWindowThenShowsWhatItFound) {
    EXPECT_FALSE(window.isVisible());
    updater.checkForUpdates();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(message(), "Checking for updates…");
    finish({std::nullopt, QStringLiteral("Couldn't connect to server")});
    expectWholeMessageShown();
    finish({std::nullopt, QStringLiteral("a reason long enough to take three or four lines in a window of this width, "
                                         "as some servers and proxies do give")});
    expectWholeMessageShown();

    finish({update::FeedItem{"1.3.0", "1.3", QUrl("https://example.org/r")}, std::nullopt});
    EXPECT_EQ(message(), "Version 1.3 is available.");
    EXPECT_TRUE(canOpen());

    finish({update::FeedItem{"1.4.0", "<b>1.4</b>", QUrl("file:///etc/passwd")}, std::nullopt});
    EXPECT_EQ(message(), "Version <b>1.4</b> is available.");
    EXPECT_EQ(window.findChild<QLabel*>("updateMessage")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(canOpen()) << "only web links open";

    finish({std::nullopt, QStringLiteral("the server answered HTTP 500")});
    EXPECT_EQ(message(), "Couldn't check for updates: the server answered HTTP 500");
    EXPECT_FALSE(canOpen());
    expectWholeMessageShown();

    finish({});
    EXPECT_EQ(message(), "You're up to date.");

    updater.checkForUpdates();
    EXPECT_EQ(message(), "Checking for updates…") << "a new check starts over";
}

// Tab reaches both buttons of a found update, each marked in the accent, in
// both themes.
TEST_F(WindowTest, TabMarksBothButtonsInTheAccent) {
    using namespace ui::testing;
    updater.checkForUpdates();
    finish({update::FeedItem{"1.3.0", "1.3", QUrl("https://example.org/r")}, std::nullopt});
    ASSERT_TRUE(activate(window));
    ThemeSwitch desktop{window};
    for (Theme theme : {Theme::light, Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        desktop.to(theme);
        const auto reached = expectTabMarksEveryControl(window, theme);
        ASSERT_EQ(reached.size(), 2u);
        EXPECT_TRUE(std::count(reached.begin(), reached.end(), window.findChild<QPushButton*>("openDownloadPage")));
    }
}
