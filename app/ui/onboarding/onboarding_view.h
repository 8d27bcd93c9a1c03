// The first-run window's content: six steps shown one at a time under the
// brand mark and the step's title, with a footer of the download status,
// "Back" and the primary button. The steps' rules live in OnboardingFlow;
// this view builds the bodies and follows the flow, the models and the store.
//
// What the user wants leaves as signals: finished() from "Start Dictating",
// quitRequested() once a relaunched instance is starting. Return presses
// the primary button while it is enabled; inside the test box it types a
// newline. Main thread only.
#pragma once

#include "onboarding/onboarding_flow.h"
#include "settings_store.h"

#include <QRect>
#include <QWidget>

#include <array>
#include <optional>
#include <cstdint>

class QPlainTextEdit;
class QPushButton;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class Keycap;
class ModelDownloadStepView;
class PermissionsStepView;

class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    using Step = OnboardingFlow::Step;

    OnboardingView(SettingsStore& store, OnboardingModels& models, OnboardingSystem& system,
                   engine::Scheduler& scheduler, std::uint64_t physicalMemory, QWidget* parent = nullptr);

    OnboardingFlow& flow() { return *flow_; }
    // The footer's row (the status line, Back and the primary button) on
    // the desktop, in logical pixels.
    QRect footerOnScreen() const;
    // The step's title, e.g. "Try it out.".
    static QString title(Step step);

    // The design's size; on a shorter screen the window is less tall and
    // the step's body scrolls (the title and the footer stay).
    static constexpr int width = 680;
    static constexpr int height = 760;

signals:
    void finished();
    void quitRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Each body is built on `page`, the scrolled page under the title.
    QWidget* welcomeBody(QWidget* page);
    QWidget* hardwareBody(QWidget* page, std::uint64_t physicalMemory);
    QWidget* testBody(QWidget* page);
    QWidget* doneBody(QWidget* page);
    void showStep(Step step);
    void refresh();
    void styleTestBox();

    SettingsStore& store_;
    OnboardingModels& models_;
    OnboardingFlow* flow_;
    design::StyledLabel* title_;
    std::array<QWidget*, 6> bodies_;
    ModelDownloadStepView* download_ = nullptr;
    design::StyledLabel* speechNote_ = nullptr;
    design::StyledLabel* backgroundNote_ = nullptr;
    design::StyledLabel* testInstruction_ = nullptr;
    QPlainTextEdit* testBox_ = nullptr;
    Keycap* keycap_ = nullptr;
    design::StyledLabel* status_;
    QPushButton* back_;
    QPushButton* primary_;
};

// The footer of the onboarding window open on the desktop, none while no
// onboarding window is shown. The heads-up display keeps clear of it: its
// status line follows the test dictation.
std::optional<QRect> openOnboardingFooter();

}  // namespace velto::ui
