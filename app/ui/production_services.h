// The onboarding window is not built yet: launching before onboarding
// finished shows nothing (finish it by setting onboardingComplete).
#pragma once

#include "app_seams.h"

namespace velto::ui {

class NoOnboardingWindow final : public OnboardingPresenterApi {
public:
    void show(AppModel&, std::function<void()>) override {}
};

}  // namespace velto::ui
