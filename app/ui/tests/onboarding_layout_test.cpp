// The onboarding as the user sees it: the view inside the real window at
// its fixed size, every step under every permission state and model phase,
// in both themes and after a switch between them.
#include "label_fit.h"
#include "onboarding_fakes.h"
#include "onboarding/onboarding_presenter.h"
#include "onboarding/onboarding_view.h"
#include "velto/design/tinted_button.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velto::ui {
namespace {

using engine::ModelLoadError;
using engine::ModelPhase;
using platform::audio::MicrophoneStatus;
using Step = OnboardingFlow::Step;
using testing::progress;
using testing::Theme;

// Every label fits, and a tinted button keeps its padding beside its label.
void expectEverythingFits(const QWidget& window) {
    testing::expectLabelsFit(window);
    for (const auto* button : window.findChildren<design::TintedButton*>()) {
        if (!button->isVisibleTo(&window)) continue;
        EXPECT_GE(button->width(),
                  button->fontMetrics().horizontalAdvance(button->text()) + 2 * design::TintedButton::labelPadding)
            << button->text().toStdString();
    }
}

using OnboardingLayout = testing::OnboardingTest;

TEST_F(OnboardingLayout, EveryStepInTheRealWindow) {
    const struct {
        const char* name;
        MicrophoneStatus mic;
        bool listen, post;
    } permissions[] = {
        {"no microphone, nothing granted", MicrophoneStatus::notDetermined, false, false},
        {"microphone denied", MicrophoneStatus::denied, false, false},
        {"microphone only", MicrophoneStatus::authorized, false, false},
        {"all granted", MicrophoneStatus::authorized, true, true},
    };
    const auto downloading = [](std::int64_t done) { return progress(ModelPhase::downloading(), done, 1'000'000'000); };
    const struct {
        const char* name;
        engine::ModelProgress stt, llm;
        std::optional<std::int64_t> shortfall;
    } phases[] = {
        {"downloading", progress(ModelPhase::ready(), 0, 2'510'000'000), downloading(420'000'000), {}},
        {"both offline",
         progress(ModelPhase::failed(ModelLoadError::offline())),
         progress(ModelPhase::failed(ModelLoadError::offline())),
         {}},
        {"damaged and rate limited",
         progress(ModelPhase::failed(ModelLoadError::corruptArtifact())),
         progress(ModelPhase::failed(ModelLoadError::rateLimited())),
         {}},
        {"preparing, disk full", progress(ModelPhase::preparing(), 0, 2'510'000'000),
         progress(ModelPhase::failed(ModelLoadError::diskFull(1'250'000'000))), 1'250'000'000},
    };
    for (Step step : {Step::welcome, Step::permissions, Step::hardware, Step::download, Step::test, Step::done})
        for (const auto& p : permissions)
            for (const auto& m : phases) {
                SCOPED_TRACE(OnboardingView::title(step).toStdString() + " / " + p.name + " / " + m.name);
                machine.microphone = p.mic;
                machine.listen = p.listen;
                machine.post = p.post;
                models.stt = m.stt;
                models.llm = m.llm;
                models.stt.phaseStartedAt = models.llm.phaseStartedAt = scheduler.clock().wallNow();
                models.shortfall = m.shortfall;
                const OnboardingView& view = openAt(step);
                for (Theme theme : {Theme::light, Theme::dark}) {
                    SCOPED_TRACE(testing::themeName(theme));
                    window->setPalette(testing::palette(theme));
                    testing::settleLayouts();
                    ASSERT_EQ(window->size(), QSize(OnboardingView::width, OnboardingView::height));
                    expectEverythingFits(*window);
                    if (step != Step::test) continue;
                    const auto* instruction = view.findChild<design::StyledLabel*>(QStringLiteral("testInstruction"));
                    const auto* box = view.findChild<QPlainTextEdit*>(QStringLiteral("testBox"));
                    // The text's bottom, wherever the label's own frame ends.
                    EXPECT_EQ(box->geometry().top(),
                              instruction->y() + instruction->heightForWidth(instruction->width()) + 12);
                }
            }
}

// A screen shorter than the design: the window takes the height there is,
// its title and footer stay whole, and the body gives way, first the
// flexible space above the footer, then by scrolling.
TEST_F(OnboardingLayout, AShortWindowKeepsTitleAndFooterAndScrollsTheBody) {
    const int footerRoom = 22 + 16;  // the flexible space's least height and the footer's gap
    for (const int screenHeight : {540, 720, 740}) {
        for (Step step : {Step::welcome, Step::permissions, Step::hardware, Step::download, Step::test, Step::done}) {
            SCOPED_TRACE(std::to_string(screenHeight) + " / " + OnboardingView::title(step).toStdString());
            machine.microphone = MicrophoneStatus::notDetermined;
            machine.listen = machine.post = false;
            models.stt = progress(ModelPhase::failed(ModelLoadError::offline()));
            models.llm = progress(ModelPhase::failed(ModelLoadError::rateLimited()));
            models.shortfall = 1'250'000'000;
            OnboardingView& view = openAt(step);
            const QRect screen(0, 0, 1280, screenHeight);
            window->placeWithin(screen);
            testing::settleLayouts();
            // The scroll bar shows on a queued call.
            QCoreApplication::processEvents();
            // The frame is the one the platform reports once shown.
            EXPECT_TRUE(screen.contains(window->frameGeometry()));
            EXPECT_EQ(window->frameGeometry().height(), screenHeight) << "all the height there is";
            EXPECT_EQ(window->width(), OnboardingView::width);
            for (const char* name : {"title", "back", "primary"}) {
                auto* w = view.findChild<QWidget*>(QString::fromLatin1(name));
                if (!w->isVisible()) continue;
                EXPECT_EQ(w->visibleRegion(), QRegion(w->rect())) << name << " shown whole";
            }
            auto* body = view.findChild<QScrollArea*>();
            const int bodyBottom = body->geometry().bottom();
            const int footerTop = view.findChild<QWidget*>(QStringLiteral("primary"))->geometry().top();
            const bool scrolls = body->widget()->height() > body->viewport()->height();
            EXPECT_EQ(body->verticalScrollBar()->isVisible(), scrolls);
            if (scrolls) {
                EXPECT_LE(footerTop - bodyBottom, footerRoom + 4) << "scrolled while the flexible space had room";
                // The scroll bar reaches the body's last line.
                QTest::keyClick(body->verticalScrollBar(), Qt::Key_End);
                const QWidget* page = body->widget();
                EXPECT_EQ(page->y() + page->height(), body->viewport()->height());
            }
            EXPECT_GE(footerTop - bodyBottom, footerRoom) << "the flexible space keeps its least height";
            testing::expectLabelsFit(*body->widget());
        }
    }
}

}  // namespace
}  // namespace velto::ui
