#include "fakes.h"
#include "tray/panel_card.h"
#include "tray/stats_panel_view.h"
#include "velto/design/metrics.h"
#include "velto/design/styled_label.h"
#include "shell/velto_app.h"
#include "focus_probe.h"
#include "tint_probe.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QToolButton>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;

TEST(StatsPanel, TimeSavedIsNeverNegative) {
    struct Case {
        std::int64_t words;
        double seconds;
        const char* text;
    } cases[] = {
        {120, 60, "2m 00s"}, {10, 30, "0s"}, {0, std::numeric_limits<double>::quiet_NaN(), "0s"}, {40, 0, "1m 00s"}};
    for (const Case& c : cases) {
        DayStats d;
        d.words = c.words;
        d.dictationSeconds = c.seconds;
        EXPECT_EQ(timeSavedText(d), c.text) << c.words;
    }
}

struct PanelTest : UiTest {
    Harness h;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<StatsPanelView> view;
    Log actions;

    void SetUp() override {
        UiTest::SetUp();
        model = std::make_unique<AppModel>(h.services());
        view = std::make_unique<StatsPanelView>(model->statsStore(), model->settingsStore(), *model);
        QObject::connect(view.get(), &StatsPanelView::settingsRequested, [this] { actions.push_back("settings"); });
        QObject::connect(view.get(), &StatsPanelView::historyRequested, [this] { actions.push_back("history"); });
        QObject::connect(view.get(), &StatsPanelView::quitConfirmed, [this] { actions.push_back("quit"); });
    }

    template <class W>
    W& child(const char* name) {
        W* w = view->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return *w;
    }
    QString statusLine() { return child<design::StyledLabel>("statusLine").text(); }
    bool showsHint() { return !child<design::StyledLabel>("firstUseHint").isHidden(); }
    void click(const char* name) { child<QToolButton>(name).click(); }

    void expectLooksLike(const QString& name) {
        expectMatchesReference(*view, QStringLiteral("tray/") + name);
        EXPECT_EQ(view->width(), StatsPanelView::cardWidth + 2 * design::cardShadowMargin);
    }
};

TEST_F(PanelTest, HintBeforeTheFirstDictationThenFigures) {
    EXPECT_EQ(statusLine(), "Loading models…");
    EXPECT_TRUE(showsHint());
    EXPECT_EQ(child<design::StyledLabel>("firstUseHint").text(), "Start dictating — hold Right Super and speak.");
    expectLooksLike("panel-loading");

    h.manager->stt.phase = engine::ModelPhase::ready();
    h.manager->llm.phase = engine::ModelPhase::ready();
    h.manager->publish();
    model->recordOutcome({"um so this is a test of the thing", "So this is a test of the thing.", 3, true, {}, {}});
    for (int i = 0; i < 1300; ++i) model->statsStore().record("word", "word", 0);
    EXPECT_EQ(statusLine(), "Ready — Right Super to dictate.");
    EXPECT_FALSE(showsHint());
    const QStringList f = view->figures();
    ASSERT_EQ(f.size(), 9);
    EXPECT_EQ(f[0], decimalFormatter().string(1308));
    EXPECT_EQ(f[1], "1");
    EXPECT_EQ(f[8], timeSavedText(model->statsStore().lifetime()));
    expectLooksLike("panel-ready");
}

// A refused hotkey: the start hint offers no key the desktop refused.
TEST_F(PanelTest, NoStartHintWhileTheHotkeyIsRefused) {
    ASSERT_TRUE(showsHint());
    view->showHotkeyRefused(true);
    EXPECT_FALSE(showsHint());
    view->showHotkeyRefused(false);
    EXPECT_TRUE(showsHint());
}

TEST_F(PanelTest, ModePickerWritesOnlyTheUsersChoice) {
    QComboBox* picker = &child<QComboBox>("modePicker");
    ASSERT_EQ(picker->itemText(0), "Automatic");
    const int casual = picker->findText("Casual");
    ASSERT_GT(casual, 0);
    emit picker->activated(casual);
    EXPECT_EQ(model->settingsStore().quickModeId(), QStringLiteral("casual"));
    emit picker->activated(0);
    EXPECT_EQ(model->settingsStore().quickModeId(), std::nullopt);

    const int writes = h.defaults.writes;
    CustomModeItem mode;
    mode.id = QStringLiteral("m1");
    model->settingsStore().setCustomModes({mode});
    EXPECT_EQ(h.defaults.writes, writes + 1);
    EXPECT_EQ(picker->itemText(picker->count() - 1), "Untitled mode");

    // An id naming a deleted mode shows Automatic and stays stored.
    model->settingsStore().setQuickModeId(QStringLiteral("gone"));
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(model->settingsStore().quickModeId(), QStringLiteral("gone"));
}

// A megabyte of mode name is shown elided to the card; the stored name stays.
TEST_F(PanelTest, AHugeModeNameIsElidedInThePicker) {
    const QString name = QStringLiteral("Bullet notes ") + QString(1 << 20, QLatin1Char('x'));
    CustomModeItem mode;
    mode.id = QStringLiteral("m1");
    mode.name = name;
    model->settingsStore().setCustomModes({mode});
    QComboBox* picker = &child<QComboBox>("modePicker");
    const QString shown = picker->itemText(picker->count() - 1);
    EXPECT_TRUE(shown.startsWith("Bullet notes x")) << shown.left(40).toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(picker->font()).horizontalAdvance(shown), StatsPanelView::cardWidth / 2);
    EXPECT_EQ(picker->itemData(picker->count() - 1).toString(), "m1");
    EXPECT_EQ(model->settingsStore().customModes()[0].name, name);
}

TEST_F(PanelTest, FooterAnnouncesWhatTheUserWantsAndConfirmsQuit) {
    view->setShowCount(1);
    click("settingsButton");
    click("historyButton");
    EXPECT_EQ(actions, (Log{"settings", "history"}));

    click("quitButton");
    EXPECT_TRUE(view->confirmingQuit());
    EXPECT_EQ(actions.size(), 2u) << "Quit only asks";
    expectLooksLike("panel-quit");
    view->setShowCount(1);
    EXPECT_TRUE(view->confirmingQuit());
    view->setShowCount(2);
    EXPECT_FALSE(view->confirmingQuit());
    click("quitButton");
    click("confirmQuitButton");
    EXPECT_EQ(actions.back(), "quit");
}

// The card, its edge and its texts read back as the tokens they are drawn
// with, in both themes.
TEST_F(PanelTest, CardAndTextsShowTheirTokens) {
    namespace Palette = design::Palette;
    const int tolerance = channelTolerance;
    for (Theme theme : {Theme::light, Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        const QImage image = render(*view, theme);
        const QRect card = panel_card::rect(QRectF(view->rect())).toRect();
        const QColor fill = token(Palette::background, theme);
        EXPECT_TRUE(sameColour(QColor(image.pixel(card.left() + 8, card.center().y())), fill, tolerance)) << "card";
        EXPECT_TRUE(
            sameColour(QColor(image.pixel(card.center().x(), card.top())), token(Palette::hairline, theme), tolerance))
            << "edge";
        const auto inkOf = [&](const char* name) {
            auto& label = child<design::StyledLabel>(name);
            return strongestInk(image.copy(QRect(label.mapTo(view.get(), QPoint()), label.size())), fill);
        };
        EXPECT_TRUE(sameColour(inkOf("statusLine"), token(Palette::inkTertiary, theme), tolerance));
        EXPECT_TRUE(sameColour(inkOf("firstUseHint"), token(Palette::inkTertiary, theme), tolerance));
    }
}

// Tab reaches the mode picker and every footer button, each marked in the
// accent, in both themes, also in the Quit confirmation.
TEST_F(PanelTest, TabMarksEveryControlInTheAccent) {
    ASSERT_TRUE(activate(*view));
    ThemeSwitch desktop{*view};
    for (Theme theme : {Theme::light, Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        desktop.to(theme);
        for (const bool confirming : {false, true}) {
            if (confirming) QTest::mouseClick(&child<QToolButton>("quitButton"), Qt::LeftButton);
            ASSERT_EQ(view->confirmingQuit(), confirming);
            std::vector<QString> reached;
            for (QWidget* w : expectTabMarksEveryControl(*view, theme)) reached.push_back(w->objectName());
            std::sort(reached.begin(), reached.end());
            const std::vector<QString> expected =
                confirming ? std::vector<QString>{"cancelQuitButton", "confirmQuitButton", "modePicker"}
                           : std::vector<QString>{"historyButton", "modePicker", "quitButton", "settingsButton"};
            EXPECT_EQ(reached, expected) << (confirming ? "confirming" : "footer");
        }
        QTest::mouseClick(&child<QToolButton>("cancelQuitButton"), Qt::LeftButton);
    }
}

// A theme switch while the panel is built: the footer's symbols and the
// confirming Quit take the new theme's colours, both ways.
TEST_F(PanelTest, FooterTintsFollowAThemeSwitch) {
    click("quitButton");
    ThemeSwitch desktop{*view};
    for (Theme theme : {Theme::light, Theme::dark, Theme::light}) {
        desktop.to(theme);
        SCOPED_TRACE(themeName(theme));
        for (const char* name : {"settingsButton", "historyButton", "quitButton", "cancelQuitButton"})
            EXPECT_TRUE(sameColour(symbolColour(child<QToolButton>(name)), token(design::Palette::inkSecondary, theme)))
                << name;
        auto& quit = child<QToolButton>("confirmQuitButton");
        EXPECT_TRUE(sameColour(symbolColour(quit), token(design::Palette::danger, theme)));
        EXPECT_EQ(quit.palette().color(QPalette::ButtonText), token(design::Palette::danger, theme));
    }
}

TEST_F(UiTest, RouterMakesEachWindowOnceAndClosingNeverQuits) {
    WindowRouter router;
    EXPECT_EQ(router.open(Window::settings), nullptr);
    int made = 0;
    router.setFactory(Window::history, [&] {
        ++made;
        return new QWidget;
    });
    QWidget* first = router.open(Window::history);
    ASSERT_NE(first, nullptr);
    first->close();
    EXPECT_EQ(router.open(Window::history), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(made, 1);
}

// A window whose close handler would mark something done must not run on quit.
class WatchedWindow : public QWidget {
public:
    bool closed = false;

protected:
    void closeEvent(QCloseEvent* e) override {
        closed = true;
        QWidget::closeEvent(e);
    }
};

TEST_F(UiTest, QuitEndsTheLoopWithoutClosingWindowsAndCancelsDownloads) {
    Harness h;
    AppModel model(h.services());
    WatchedWindow window;
    window.show();
    QTimer::singleShot(0, [&] { VeltoApp::quit(model); });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(window.closed);
    EXPECT_EQ(h.log.back(), "cancelAll");
}

TEST_F(UiTest, SecondInstanceIsRefusedUntilTheFirstLetsGo) {
    const QString path = dir.filePath("velto.lock");
    auto first = std::make_unique<SingleInstance>();
    ASSERT_TRUE(first->acquire(0, path));
    SingleInstance second;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(second.acquire(0, path));
    EXPECT_LT(t.elapsed(), 500);
    first.reset();
    EXPECT_TRUE(second.acquire(0, path));
}

// Whoever starts Velto learns where it went, which key dictates and how to
// quit; a start without a tray is logged, since nothing else shows.
TEST_F(UiTest, TheStartNamesTheTrayTheHotkeyAndTheWayOut) {
    struct Case {
        bool tray;
        engine::HotkeyKey key;
        bool toggle;
        const char* line;
    } cases[] = {
        {true, engine::HotkeyKey::rightCommand, false,
         "Velto is running in the system tray: hold Right Super to dictate; quit from its panel or with Ctrl+C."},
        {true, engine::HotkeyKey::controlSpace, true,
         "Velto is running in the system tray: press Ctrl Space to start and stop dictating; quit from its panel or "
         "with Ctrl+C."},
        {false, engine::HotkeyKey::rightOption, false,
         "Velto is running without a system tray: hold Right Alt to dictate; quit with Ctrl+C."},
    };
    for (const Case& c : cases) EXPECT_EQ(VeltoApp::runningLine(c.tray, c.key, c.toggle), c.line);

    struct CapturingLog final : engine::LogSink {
        std::vector<std::string> lines;
        void write(Level level, std::string_view category, std::string_view message) override {
            lines.push_back((level == Level::error ? "error " : "info ") + std::string(category) + ": " +
                            std::string(message));
        }
    };
    Harness h;
    VeltoApp app(h.services());
    for (const bool tray : {true, false}) {
        CapturingLog log;
        app.announceStart(tray, log);
        EXPECT_EQ(log.lines, tray ? std::vector<std::string>{}
                                  : std::vector<std::string>{"error tray: no system tray found; the panel cannot be "
                                                             "shown until one appears"});
    }
}
