// The settings window on a real X server of the size VELTO_SCREEN names
// (logical pixels; QT_SCALE_FACTOR gives the 2× desktops), with a window
// manager (openbox) framing it: the frame lies inside the screen's available
// area, and every pane scrolled to its end shows its last control on screen.
#include "fakes.h"
#include "settings/settings_view.h"
#include "window_manager.h"

#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;

namespace {

// The widget of `root`'s subtree drawn lowest, among those shown.
QWidget* lowest(QWidget& root) {
    QWidget* found = nullptr;
    int bottom = -1;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root) || w->width() == 0 || w->height() == 0) continue;
        const int b = w->mapTo(&root, QPoint(0, w->height() - 1)).y();
        if (b > bottom) {
            bottom = b;
            found = w;
        }
    }
    return found;
}

struct SettingsPlacement : UiTest {
    MemoryDefaults defaults;
    SettingsStore settings{defaults, 16ull << 30};
    TranscriptHistoryStore history{HistoryRetention::days30};
    engine::ManualScheduler scheduler;
    Updater updater{std::make_unique<FakeFramework>(), scheduler};
    Log log;
    FakeModelsSource models{log};
    WindowManager windowManager;

    void SetUp() override {
        UiTest::SetUp();
        ASSERT_EQ(windowManager.start(), "") << "the window manager";
    }
};

TEST_F(SettingsPlacement, TheWindowFitsTheScreenAndEveryPaneEndCanBeReached) {
    const QStringList screen = qEnvironmentVariable("VELTO_SCREEN").split(u'x');
    ASSERT_EQ(screen.size(), 2) << "VELTO_SCREEN names the screen's logical size, such as 1366x768";
    const QSize logical(screen[0].toInt(), screen[1].toInt());
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), logical);

    // Tall content everywhere it can be: the pane's end lies below the fold.
    std::vector<DictionaryTerm> terms;
    for (int i = 0; i < 40; ++i) terms.push_back({QUuid::createUuid(), QStringLiteral("Term %1").arg(i), {}});
    settings.setDictionary(terms);
    SettingsView view(settings, history, updater, models, scheduler);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Framed by the window manager, then fitted once more with the real frame.
    ASSERT_TRUE(waitUntil([&] { return view.frameGeometry() != view.geometry(); })) << "no window manager frame";
    QCoreApplication::processEvents();
    const QRect available = view.screen()->availableGeometry();
    ASSERT_TRUE(waitUntil([&] { return available.contains(view.frameGeometry()); }, 3000))
        << "frame " << view.frameGeometry().y() << "+" << view.frameGeometry().height() << " in " << available.y()
        << "+" << available.height();
    const bool designSize = logical.height() >= SettingsView::frameHeight + 60;
    if (designSize) EXPECT_EQ(view.size(), QSize(SettingsView::frameWidth, SettingsView::frameHeight));
    else EXPECT_GT(view.height(), available.height() * 3 / 4) << "as tall as the area allows";

    auto& detail = *view.findChild<QScrollArea*>(QStringLiteral("detail"));
    auto& sidebar = *view.findChild<QListWidget*>(QStringLiteral("sidebar"));
    for (std::size_t i = 0; i < SettingsView::panes.size(); ++i) {
        const SettingsView::Pane pane = SettingsView::panes[i];
        SCOPED_TRACE(SettingsView::title(pane).toStdString());
        // The pane's row, where the user clicks it.
        const QRect row = sidebar.visualItemRect(sidebar.item(int(i)));
        EXPECT_TRUE(sidebar.viewport()->rect().contains(row)) << "its sidebar row shows whole";
        QTest::mouseClick(sidebar.viewport(), Qt::LeftButton, {}, row.center());
        ASSERT_EQ(view.selection(), pane);
        detail.verticalScrollBar()->setValue(detail.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QWidget* last = lowest(*detail.widget());
        ASSERT_NE(last, nullptr);
        const QPoint end = last->mapToGlobal(QPoint(last->width() / 2, last->height() - 1));
        EXPECT_TRUE(detail.viewport()->rect().contains(detail.viewport()->mapFromGlobal(end)))
            << "the end of the pane shows after scrolling";
        EXPECT_TRUE(available.contains(end)) << "and lies on the screen";
        if (detail.verticalScrollBar()->isVisible()) {
            QScrollBar* bar = detail.verticalScrollBar();
            EXPECT_TRUE(available.contains(bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() - 1))))
                << "the scroll bar's end is on the screen";
        }
    }
}

// The design size where the area allows it; else the area's height, frame included.
TEST(SettingsPlacementRule, SizeAndPlaceWithinTheArea) {
    const QMargins frame = SettingsView::assumedFrame;
    const struct {
        const char* what;
        QRect current, available, placed;
    } cases[] = {
        {"room to spare: unchanged", {100, 100, 820, 560}, {0, 0, 1920, 1080}, {100, 100, 820, 560}},
        {"a 2x 1080p screen: the area's height", {100, 76, 820, 560}, {0, 0, 960, 540}, {100, 36, 820, 500}},
        {"below the area: moved up", {10, 500, 820, 560}, {0, 0, 1366, 768}, {10, 768 - 4 - 560, 820, 560}},
        {"narrower than the design: its top left on screen", {0, 36, 820, 560}, {0, 0, 800, 600}, {4, 36, 820, 560}},
        {"an area not at the origin", {0, 0, 820, 560}, {1920, 24, 1920, 1056}, {1924, 60, 820, 560}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SettingsView::placement(c.current, c.available, frame), c.placed);
    }
}

}  // namespace
