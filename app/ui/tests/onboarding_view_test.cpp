#include "onboarding_fakes.h"
#include "onboarding/keycap.h"
#include "onboarding/onboarding_presenter.h"
#include "onboarding/onboarding_view.h"
#include "onboarding/tinted_button.h"

#include "velto/design/styled_label.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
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
    auto* button = static_cast<TintedButton*>(primary(openAt(Step::download)));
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
        const QPalette& p = button->palette();
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Button), TintedButton::disabledFill.resolve(p));
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), TintedButton::disabledLabel.resolve(p));
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Button), design::Palette::ink.resolve(p));
        const QImage ready = shown(progress(ModelPhase::ready()));
        ASSERT_TRUE(button->isEnabled());
        ASSERT_EQ(ready.size(), waiting.size());
        // Most of the button changes: its whole fill and its label.
        EXPECT_GT(testing::differingPixels(ready, waiting), qint64(ready.width()) * ready.height() / 2);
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
