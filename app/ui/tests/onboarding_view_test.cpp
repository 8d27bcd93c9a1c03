#include "onboarding_fakes.h"
#include "focus_probe.h"
#include "tint_probe.h"
#include "onboarding/keycap.h"
#include "onboarding/onboarding_presenter.h"
#include "onboarding/onboarding_view.h"
#include "velto/design/tinted_button.h"

#include "velto/design/progress_bar.h"
#include "velto/design/styled_label.h"
#include "widgets/tier_picker_view.h"

#include <QApplication>
#include <algorithm>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

namespace velto::ui {
namespace {

using engine::ModelLoadError;
using engine::ModelPhase;
using Step = OnboardingFlow::Step;
using testing::progress;

struct Onboarding : testing::OnboardingTest {
    void grantEverything() {
        machine.microphone = platform::audio::MicrophoneStatus::authorized;
        machine.listen = machine.post = true;
    }
    // Walks to `step` with the models ready, then shows them as given.
    void walk(OnboardingView& view, Step step) {
        const auto stt = models.stt, llm = models.llm;
        models.stt = models.llm = progress(ModelPhase::ready());
        while (view.flow().step() != step) view.flow().advance();
        models.stt = stt;
        models.llm = llm;
        models.publish();
    }
    QPushButton* primary(QWidget& view) { return view.findChild<QPushButton*>(QStringLiteral("primary")); }
};

TEST_F(Onboarding, EveryStepInBothThemes) {
    grantEverything();
    models.stt = progress(ModelPhase::ready(), 0, 2'510'000'000);
    models.llm = progress(ModelPhase::downloading(), 420'000'000, 1'000'000'000);
    const char* names[] = {"welcome", "permissions", "hardware", "download", "test", "done"};
    for (Step step : {Step::welcome, Step::permissions, Step::hardware, Step::download, Step::test, Step::done}) {
        SCOPED_TRACE(names[int(step)]);
        const OnboardingView& view = openAt(step);
        EXPECT_EQ(view.findChild<design::StyledLabel*>(QStringLiteral("title"))->text(), OnboardingView::title(step));
        testing::expectMatchesReference(*window,
                                        QStringLiteral("onboarding/step-") + QString::fromLatin1(names[int(step)]));
    }
}

// Each step's coloured parts read back as the tokens they are drawn with,
// in both themes and back after a switch: a re-blessed reference is not the
// only check of a colour.
TEST_F(Onboarding, EachStepShowsItsColourTokens) {
    namespace Palette = design::Palette;
    using testing::sameColour;
    using testing::shownColour;
    using testing::shownInk;
    using testing::Theme;
    using testing::token;
    const auto tolerance = testing::channelTolerance;
    const auto child = [&](const char* name) { return window->findChild<QWidget*>(QString::fromLatin1(name)); };
    // What a step shows in `theme`, checked once the step is open.
    const struct {
        const char* name;
        Step step;
        std::function<void()> setUp;
        std::function<void(Theme)> check;
    } cases[] = {
        {"granted marks", Step::permissions, [&] { grantEverything(); },
         [&](Theme theme) {
             for (const char* row : {"microphoneRow", "inputMonitoringRow", "accessibilityRow"}) {
                 auto* mark = child(row)->findChild<QWidget*>(QStringLiteral("mark"));
                 EXPECT_TRUE(
                     sameColour(shownColour(*mark, {3, mark->height() / 2}), token(Palette::accent, theme), tolerance))
                     << row;
             }
         }},
        {"empty marks", Step::permissions, [] {},
         [&](Theme theme) {
             auto* mark = child("accessibilityRow")->findChild<QWidget*>(QStringLiteral("mark"));
             EXPECT_TRUE(sameColour(shownColour(*mark, {10, 0}), token(Palette::border, theme), tolerance));
             EXPECT_TRUE(sameColour(shownColour(*mark, {10, 10}), token(Palette::background, theme), tolerance));
         }},
        {"tier rows", Step::hardware, [] {},
         [&](Theme theme) {
             auto* picker = window->findChild<TierPickerView*>();
             int n_selected = 0;
             for (TierRow* row : picker->rows()) {
                 SCOPED_TRACE(row->objectName().toStdString());
                 const bool selected = row->isSelected();
                 n_selected += selected;
                 EXPECT_TRUE(sameColour(shownColour(*row, {row->width() / 2, 0}),
                                        token(selected ? Palette::accent : Palette::hairline, theme), tolerance));
                 EXPECT_TRUE(sameColour(shownColour(*row, {3, row->height() / 2}),
                                        token(selected ? Palette::accentWash : Palette::surface, theme), tolerance));
                 auto* radio = row->findChild<QWidget*>(QStringLiteral("radio"));
                 EXPECT_TRUE(sameColour(shownColour(*radio, {radio->width() / 2, radio->height() / 2}),
                                        token(selected ? Palette::accent : Palette::surface, theme), tolerance));
                 if (auto* badge = row->findChild<QWidget*>(QStringLiteral("recommendedBadge"))) {
                     EXPECT_TRUE(
                         sameColour(shownInk(*badge, token(selected ? Palette::accentWash : Palette::surface, theme)),
                                    token(Palette::accent, theme), tolerance));
                 }
             }
             EXPECT_EQ(n_selected, 1);
         }},
        {"download bars", Step::download,
         [&] {
             models.stt = progress(ModelPhase::failed(ModelLoadError::offline()));
             models.llm = progress(ModelPhase::downloading(), 420'000'000, 1'000'000'000);
         },
         [&](Theme theme) {
             const auto bar = [&](const char* row) { return child(row)->findChild<design::ProgressBar*>(); };
             auto* speech = bar("speechRow");
             auto* cleanup = bar("cleanupRow");
             EXPECT_TRUE(sameColour(shownColour(*cleanup, {cleanup->height(), cleanup->height() / 2}),
                                    token(Palette::accent, theme), tolerance));
             EXPECT_TRUE(
                 sameColour(shownColour(*cleanup, {cleanup->width() - cleanup->height(), cleanup->height() / 2}),
                            token(Palette::hairline, theme), tolerance))
                 << "the track past 42 %";
             EXPECT_TRUE(sameColour(shownColour(*speech, {speech->width() / 2, speech->height() / 2}),
                                    token(Palette::warning, theme), tolerance))
                 << "a failed load";
             EXPECT_TRUE(sameColour(shownInk(*child("statusLine"), token(Palette::background, theme)),
                                    token(Palette::inkTertiary, theme), tolerance));
         }},
        {"test box", Step::test, [] {},
         [&](Theme theme) {
             auto* box = child("testBox");
             EXPECT_TRUE(sameColour(shownColour(*box, {box->width() - 6, box->height() - 6}),
                                    token(Palette::surface, theme), tolerance));
             EXPECT_TRUE(
                 sameColour(shownColour(*box, {box->width() / 2, 0}), token(Palette::border, theme), tolerance));
         }},
        {"keycap", Step::done, [] {},
         [&](Theme theme) {
             auto* keycap = child("keycap");
             EXPECT_TRUE(sameColour(shownColour(*keycap, {3, keycap->height() / 2}), token(Palette::surface, theme),
                                    tolerance));
             EXPECT_TRUE(
                 sameColour(shownInk(*keycap, token(Palette::surface, theme)), token(Palette::ink, theme), tolerance));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.microphone = platform::audio::MicrophoneStatus::notDetermined;
        machine.listen = machine.post = false;
        models.stt = models.llm = progress(ModelPhase::ready());
        c.setUp();
        openAt(c.step);
        testing::ThemeSwitch themes{*window};
        for (Theme theme : {Theme::light, Theme::dark, Theme::light}) {
            SCOPED_TRACE(testing::themeName(theme));
            themes.to(theme);
            testing::settleLayouts();
            EXPECT_TRUE(sameColour(shownColour(*window, {4, 4}), token(Palette::background, theme), tolerance));
            EXPECT_TRUE(sameColour(shownInk(*child("title"), token(Palette::background, theme)),
                                   token(Palette::ink, theme), tolerance));
            c.check(theme);
        }
    }
}

// Tab reaches every control of each step, and each shows its focus mark in
// the accent, in both themes; the tier rows and the prominent buttons too.
TEST_F(Onboarding, TabMarksEveryControlInTheAccent) {
    const struct {
        const char* name;
        Step step;
        std::function<void()> setUp;
        std::vector<QString> controls;  // besides "back" and "primary" where enabled
    } cases[] = {
        // No input device yet: the microphone row offers no button.
        {"nothing granted", Step::permissions, [] {}, {"relaunch", "grantAccessibility"}},
        {"tiers", Step::hardware, [] {}, {}},
        {"failed downloads",
         Step::download,
         [&] {
             models.stt = progress(ModelPhase::failed(ModelLoadError::offline()));
             models.llm = progress(ModelPhase::failed(ModelLoadError::rateLimited()));
             models.shortfall = 1'250'000'000;
         },
         {"diskTryAgain", "openStorageSettings", "speechTryAgain", "cleanupTryAgain"}},
        {"test box", Step::test, [] {}, {"testBox"}},
        {"done", Step::done, [] {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.microphone = platform::audio::MicrophoneStatus::notDetermined;
        machine.listen = machine.post = false;
        models.stt = models.llm = progress(ModelPhase::ready());
        models.shortfall.reset();
        c.setUp();
        OnboardingView& view = openAt(c.step);
        ASSERT_TRUE(testing::activate(*window));
        std::vector<QString> expected = c.controls;
        for (const TierRow* row : view.findChildren<TierRow*>())
            if (row->isVisibleTo(window.get())) expected.push_back(row->objectName());
        expected.push_back(QStringLiteral("back"));
        if (primary(view)->isEnabled()) expected.push_back(QStringLiteral("primary"));
        testing::ThemeSwitch themes{*window};
        for (testing::Theme theme : {testing::Theme::light, testing::Theme::dark}) {
            SCOPED_TRACE(testing::themeName(theme));
            themes.to(theme);
            std::vector<QString> reached;
            for (QWidget* w : testing::expectTabMarksEveryControl(*window, theme)) reached.push_back(w->objectName());
            std::sort(reached.begin(), reached.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(reached, expected);
        }
    }
}

TEST_F(Onboarding, TheStepsShowTheStoresKeyAndTheMachinesMemory) {
    OnboardingView view(store, models, system, scheduler, 17'179'869'184ull);
    EXPECT_EQ(view.findChild<design::StyledLabel*>(QStringLiteral("memoryText"))->text(),
              QStringLiteral("Detected 16 GB of memory — the highlighted size is the suggestion, but the choice is "
                             "yours. You can change it later in Settings."));
    EXPECT_EQ(view.findChild<Keycap*>()->text(), QStringLiteral("Right Super"));
    store.setHotkeyKey(engine::HotkeyKey::controlOptionD);
    EXPECT_EQ(view.findChild<Keycap*>()->text(), QStringLiteral("Ctrl Alt D"));
    EXPECT_EQ(view.findChild<design::StyledLabel*>(QStringLiteral("testInstruction"))->text(),
              QStringLiteral("Click into the box, then hold Ctrl Alt D and speak. Release to insert the text."));
    auto* note = view.findChild<design::StyledLabel*>(QStringLiteral("backgroundNote"));
    EXPECT_TRUE(note->isHidden());
    models.llm = progress(ModelPhase::downloading(), 1, 10);
    models.publish();
    EXPECT_FALSE(note->isHidden()) << "back on hardware while the clean-up model downloads";
}

TEST_F(Onboarding, EnteringTheDownloadStepStartsTheDownloadsShowingDoesNot) {
    grantEverything();
    OnboardingView view(store, models, system, scheduler, 16ull << 30);
    view.show();
    view.hide();
    view.show();
    EXPECT_TRUE(log.empty());
    walk(view, Step::hardware);
    log.clear();
    view.flow().advance();
    EXPECT_EQ(log, (testing::OnboardingLog{"checkDiskSpace 3510000000", "loadLlm", "checkDiskSpace 2510000000",
                                           "loadStt", "checkDiskSpace 3510000000", "loadLlm"}));
}

TEST_F(Onboarding, ReturnPressesThePrimaryButtonOnlyWhileEnabled) {
    OnboardingView view(store, models, system, scheduler, 16ull << 30);
    view.show();
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(view.flow().step(), Step::permissions);
    EXPECT_FALSE(primary(view)->isEnabled());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.flow().step(), Step::permissions);

    grantEverything();
    scheduler.advance(OnboardingFlow::pollInterval);
    EXPECT_TRUE(primary(view)->isEnabled());
    models.stt = models.llm = progress(ModelPhase::ready());
    walk(view, Step::test);
    auto* box = view.findChild<QPlainTextEdit*>(QStringLiteral("testBox"));
    QTest::keyClicks(box, QStringLiteral("a"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, QStringLiteral("b"));
    EXPECT_EQ(box->toPlainText(), QStringLiteral("a\nb"));
    EXPECT_EQ(view.flow().step(), Step::test);
}

TEST_F(Onboarding, StartDictatingFinishesOnce) {
    OnboardingView view(store, models, system, scheduler, 16ull << 30);
    QSignalSpy finished(&view, &OnboardingView::finished);
    grantEverything();
    scheduler.advance(OnboardingFlow::pollInterval);
    walk(view, Step::done);
    EXPECT_EQ(primary(view)->text(), QStringLiteral("Start Dictating"));
    primary(view)->click();
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(Onboarding, ADisabledPrimaryButtonLooksDisabledInBothThemes) {
    auto* button = static_cast<design::TintedButton*>(primary(openAt(Step::download)));
    const auto shown = [&](engine::ModelProgress llm) {
        models.stt = progress(ModelPhase::ready());
        models.llm = llm;
        models.publish();
        return button->grab().toImage();
    };
    for (testing::Theme theme : {testing::Theme::light, testing::Theme::dark}) {
        SCOPED_TRACE(testing::themeName(theme));
        window->setPalette(testing::palette(theme));
        const QImage waiting = shown(progress(ModelPhase::downloading(), 1, 10));
        ASSERT_FALSE(button->isEnabled());
        EXPECT_EQ(button->text(), QStringLiteral("Continue"));
        testing::expectTinted(*button, design::TintedButton::disabledFill, design::TintedButton::disabledLabel, theme);
        const QImage ready = shown(progress(ModelPhase::ready()));
        ASSERT_TRUE(button->isEnabled());
        testing::expectTinted(*button, design::Palette::ink, design::Palette::background, theme);
        ASSERT_EQ(ready.size(), waiting.size());
        // Most of the button changes: its whole fill and its label.
        EXPECT_GT(testing::differingPixels(ready, waiting), qint64(ready.width()) * ready.height() / 2);
    }
}

// Every prominent button of every step reads back as its tokens under the
// style the tests run (a style's bevel lightens the colour it is handed):
// enabled and disabled, in both themes and back after a switch.
TEST_F(Onboarding, EveryTintedButtonShowsItsTokens) {
    ASSERT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    using design::TintedButton;
    const struct {
        const char* name;
        Step step;
        platform::audio::MicrophoneStatus mic;
        int n_buttons;
    } cases[] = {
        {"nothing granted", Step::permissions, platform::audio::MicrophoneStatus::notDetermined, 2},
        {"microphone denied", Step::permissions, platform::audio::MicrophoneStatus::denied, 3},
        {"welcome", Step::welcome, platform::audio::MicrophoneStatus::notDetermined, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.microphone = c.mic;
        OnboardingView& view = openAt(c.step);
        std::vector<TintedButton*> buttons;
        for (auto* button : view.findChildren<TintedButton*>())
            if (button->isVisibleTo(window.get())) buttons.push_back(button);
        ASSERT_EQ(int(buttons.size()), c.n_buttons);
        testing::ThemeSwitch themes{*window};
        for (testing::Theme theme : {testing::Theme::light, testing::Theme::dark, testing::Theme::light}) {
            SCOPED_TRACE(testing::themeName(theme));
            themes.to(theme);
            for (TintedButton* button : buttons) {
                const bool primaryButton = button == primary(view);
                const bool wasEnabled = button->isEnabled();
                button->setEnabled(true);
                testing::expectTinted(*button, primaryButton ? design::Palette::ink : design::Palette::accent,
                                      primaryButton ? design::Palette::background : TintedButton::whiteLabel, theme);
                button->setEnabled(false);
                testing::expectTinted(*button, TintedButton::disabledFill, TintedButton::disabledLabel, theme);
                button->setEnabled(wasEnabled);
            }
        }
    }
}

// The presenter, with a trivial content widget.
struct Presenter : testing::UiTest {
    OnboardingPresenter presenter;
    int first = 0, second = 0;
    QWidget* content() { return new QWidget; }
};

TEST_F(Presenter, ASecondShowKeepsTheFirstCallback) {
    presenter.show([this] { return content(); }, [this] { ++first; });
    OnboardingWindow* window = presenter.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Welcome to Velto"));
    EXPECT_EQ(window->size(), QSize(680, 760));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    presenter.show([this] { return content(); }, [this] { ++second; });
    EXPECT_EQ(presenter.window(), window);
    presenter.finish();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(Presenter, TheCloseButtonFinishesOnceAndTheWindowGoes) {
    presenter.show([this] { return content(); }, [this] { ++first; });
    QPointer<OnboardingWindow> window = presenter.window();
    window->close();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(presenter.window(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    presenter.finish();
    EXPECT_EQ(first, 1);
}

TEST_F(Presenter, AWindowGoneWithoutAskingKeepsTheCallbackUntilTheNextShow) {
    presenter.show([this] { return content(); }, [this] { ++first; });
    delete presenter.window();
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(presenter.hasCallback());
    presenter.show([this] { return content(); }, [this] { ++second; });
    presenter.finish();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(Presenter, QuittingDoesNotFinish) {
    presenter.show([this] { return content(); }, [this] { ++first; });
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_EQ(first, 0);
    ASSERT_NE(presenter.window(), nullptr);
    EXPECT_TRUE(presenter.window()->isVisible());
}

TEST_F(Onboarding, RelaunchQuitsWithoutFinishing) {
    OnboardingPresenter presenter;
    presenter.show(
        [this] {
            auto* view = new OnboardingView(store, models, system, scheduler, 16ull << 30);
            QObject::connect(view, &OnboardingView::quitRequested, [] { QCoreApplication::exit(0); });
            return view;
        },
        [this] { store.setOnboardingComplete(true); });
    auto* view = presenter.window()->findChild<OnboardingView*>();
    view->flow().advance();
    QTimer::singleShot(0, [view] { view->findChild<QPushButton*>(QStringLiteral("relaunch"))->click(); });
    QCoreApplication::exec();
    EXPECT_EQ(log, (testing::OnboardingLog{"relaunch"}));
    EXPECT_FALSE(store.onboardingComplete());
    EXPECT_TRUE(presenter.hasCallback());
}

}  // namespace
}  // namespace velto::ui
