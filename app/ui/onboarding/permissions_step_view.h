// The onboarding's "Three things, then you're done." body: one row each for
// the microphone, Input Monitoring (the hotkey) and Accessibility (the
// paste), with a painted state mark, an explanation and, while not granted,
// the actions that lead to a grant. The flags and their one-second refresh
// belong to OnboardingFlow; this view only shows them and acts. With no
// input device the microphone row explains how to get one, until a refresh
// finds a device.
//
// "Relaunch Velto" starts a new instance and then asks, through
// quitRequested(), for the app's quit path, which does not finish
// onboarding. When the new instance cannot be started, Velto keeps running
// and says so under the row. Main thread only.
#pragma once

#include "onboarding/onboarding_flow.h"
#include "settings_store.h"
#include "velto/design/palette.h"

#include <QWidget>

class QPushButton;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class PermissionMark;

class PermissionRow final : public QWidget {
    Q_OBJECT
public:
    PermissionRow(const QString& title, const QString& explanation, bool optional, QWidget* action,
                  QWidget* parent = nullptr);
    void setGranted(bool granted);
    bool isGranted() const { return granted_; }
    void setExplanation(const QString& text);

    design::StyledLabel* titleLabel() const { return title_; }
    design::StyledLabel* explanationLabel() const { return explanation_; }
    // Null on a required row.
    design::StyledLabel* optionalLabel() const { return optional_; }
    QWidget* action() const { return action_; }

    static constexpr int spacing = 15;
    static constexpr int markColumn = 22;
    static constexpr int markSide = 20;

private:
    bool granted_ = false;
    PermissionMark* mark_;
    design::StyledLabel* title_;
    design::StyledLabel* optional_ = nullptr;
    design::StyledLabel* explanation_;
    QWidget* action_;
};

class PermissionsStepView final : public QWidget {
    Q_OBJECT
public:
    PermissionsStepView(OnboardingFlow& flow, const SettingsStore& settings, OnboardingSystem& system,
                        QWidget* parent = nullptr);

    PermissionRow* microphoneRow() const { return microphone_; }
    PermissionRow* inputMonitoringRow() const { return inputMonitoring_; }
    PermissionRow* accessibilityRow() const { return accessibility_; }

    static constexpr int spacing = 22;
    static constexpr int maximumWidth = 460;

signals:
    // A new instance is starting: end this one the app's way.
    void quitRequested();

private:
    void refresh();
    void relaunch();

    OnboardingFlow& flow_;
    const SettingsStore& settings_;
    OnboardingSystem& system_;
    PermissionRow* microphone_;
    PermissionRow* inputMonitoring_;
    PermissionRow* accessibility_;
    QPushButton* grantMicrophone_;
    QPushButton* openMicrophoneSettings_;
    design::StyledLabel* relaunchError_;
};

}  // namespace velto::ui
