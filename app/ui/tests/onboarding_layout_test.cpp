// The onboarding as the user sees it: the view inside the real window at
// its fixed size, every step under every permission state and model phase,
// in both themes and after a switch between them.
#include "label_fit.h"
#include "onboarding_fakes.h"
#include "onboarding/onboarding_presenter.h"
#include "onboarding/onboarding_view.h"
#include "velto/design/tinted_button.h"

#include <QPlainTextEdit>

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

}  // namespace
}  // namespace velto::ui
