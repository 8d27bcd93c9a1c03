// The onboarding window as its presenter places it on a real X server of the
// size VELTO_SCREEN names ("1366x740", logical pixels; QT_SCALE_FACTOR gives
// the 2× desktops), with every step walked by real pointer clicks (xdotool)
// on Back and the primary button. No window manager runs: the frame is the
// window plus the decoration the presenter assumes, and it must lie inside
// the screen's available area with the footer's buttons shown whole.
#include "onboarding_fakes.h"

#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace velto::ui {
namespace {

using Step = OnboardingFlow::Step;
using testing::progress;

// Clicks at the middle of `button` where the X server shows it.
void pointerClick(const QWidget& button) {
    const qreal ratio = button.devicePixelRatioF();
    const QPoint at = button.mapToGlobal(button.rect().center());
    const int x = int(at.x() * ratio), y = int(at.y() * ratio);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                 QStringLiteral("click"), QStringLiteral("1")}),
              0);
}

// Waits for `done`, handling events meanwhile.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Placement : testing::OnboardingTest {
    OnboardingPresenter presenter;
    OnboardingView* view = nullptr;
    int finished = 0;

    void open() {
        machine.microphone = platform::audio::MicrophoneStatus::authorized;
        machine.listen = machine.post = true;
        models.stt = models.llm = progress(engine::ModelPhase::ready());
        models.allReady = true;
        presenter.show(
            [this] {
                view = new OnboardingView(store, models, system, scheduler, 17'179'869'184ull);
                QObject::connect(view, &OnboardingView::finished, &presenter, &OnboardingPresenter::finish);
                return view;
            },
            [this] { ++finished; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(presenter.window()));
        // The presenter places the window once more after it is mapped.
        QCoreApplication::processEvents();
        testing::settleLayouts();
    }

    QPushButton* button(const char* name) { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }

    // The frame inside the available area, the title and the footer's
    // buttons inside the window and not cut by anything.
    void expectPlacedWhole(const QRect& available) {
        OnboardingWindow& window = *presenter.window();
        const QRect frame =
            QRect(window.geometry().topLeft(), window.size())
                .marginsAdded(OnboardingWindow::assumedFrame)
                .translated(OnboardingWindow::assumedFrame.left(), OnboardingWindow::assumedFrame.top());
        EXPECT_TRUE(available.contains(frame))
            << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        for (const char* name : {"title", "statusLine", "back", "primary"}) {
            auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
            if (!w->isVisible()) continue;
            SCOPED_TRACE(name);
            const QRect global(w->mapToGlobal(QPoint()), w->size());
            EXPECT_TRUE(available.contains(global));
            EXPECT_EQ(w->visibleRegion(), QRegion(w->rect())) << "shown whole";
        }
    }

    void clickAndWait(const char* name, Step expected) {
        SCOPED_TRACE(std::string("click ") + name);
        pointerClick(*button(name));
        EXPECT_TRUE(waitFor([&] { return view->flow().step() == expected; }))
            << "still on " << OnboardingView::title(view->flow().step()).toStdString();
    }
};

TEST_F(Placement, EveryStepFitsTheScreenAndItsButtonsTakeClicks) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QString expected = qEnvironmentVariable("VELTO_SCREEN");
    const QSize size = screen->availableGeometry().size();
    ASSERT_EQ(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), expected)
        << "the X server was not started at the size the case names";
    const QRect available = screen->availableGeometry();
    open();
    const int room =
        available.height() - OnboardingWindow::assumedFrame.top() - OnboardingWindow::assumedFrame.bottom();
    EXPECT_EQ(presenter.window()->height(), std::min(OnboardingView::height, room));
    EXPECT_EQ(presenter.window()->width(), OnboardingView::width);

    const Step steps[] = {Step::welcome, Step::permissions, Step::hardware, Step::download, Step::test, Step::done};
    for (Step step : steps) {
        SCOPED_TRACE(OnboardingView::title(step).toStdString());
        ASSERT_EQ(view->flow().step(), step);
        testing::settleLayouts();
        expectPlacedWhole(available);
        // Scrolled only where the window is shorter than the design.
        auto* body = view->findChild<QScrollArea*>();
        if (presenter.window()->height() == OnboardingView::height) {
            EXPECT_FALSE(body->verticalScrollBar()->isVisible()) << "the design height needs no scrolling";
        }
        if (step != Step::welcome) {
            clickAndWait("back", Step(int(step) - 1));
            clickAndWait("primary", step);
        }
        if (step == Step::done) {
            pointerClick(*button("primary"));
            EXPECT_TRUE(waitFor([&] { return finished == 1; })) << "Start Dictating";
        } else {
            clickAndWait("primary", Step(int(step) + 1));
        }
    }
}

}  // namespace
}  // namespace velto::ui
