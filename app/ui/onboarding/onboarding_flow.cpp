#include "onboarding/onboarding_flow.h"

#include <QPointer>

#include <charconv>
#include <cmath>

namespace velto::ui {

namespace {
using Kind = engine::ModelPhase::Kind;
using platform::audio::MicrophoneStatus;

bool inFlight(const engine::ModelProgress& p) {
    return p.phase.kind == Kind::resolving || p.phase.kind == Kind::downloading || p.phase.kind == Kind::preparing;
}

int percent(const engine::ModelProgress& p) {
    if (p.phase.kind == Kind::preparing) return 100;
    if (p.phase.kind != Kind::downloading || p.totalBytes < 1) return 0;
    const double share = std::min(double(p.completedBytes) / double(p.totalBytes), 0.99);
    return int(std::trunc(std::max(share, 0.0) * 100));
}
}  // namespace

OnboardingFlow::OnboardingFlow(OnboardingModels& models, OnboardingSystem& system, engine::Scheduler& scheduler,
                               QObject* parent)
    : QObject(parent), models_(models), system_(system), scheduler_(scheduler) {
    readMicrophone(flags_);
    flags_.inputMonitoringGranted = system_.listenAccess();
    flags_.postEventGranted = system_.postAccess();
    armPoll();
}

OnboardingFlow::~OnboardingFlow() {
    if (poll_) scheduler_.cancel(poll_);
}

bool OnboardingFlow::canContinue(Step step, const PermissionFlags& flags, const engine::ModelProgress& stt,
                                 const engine::ModelProgress& llm) {
    switch (step) {
    case Step::permissions: return flags.micAuthorized && flags.inputMonitoringGranted;
    case Step::download:
        return stt.phase.kind == Kind::ready && (llm.phase.kind == Kind::ready || llm.phase.kind == Kind::failed);
    default: return true;
    }
}

QString OnboardingFlow::primaryTitle(Step step, const engine::ModelProgress& llm) {
    if (step == Step::done) return QStringLiteral("Start Dictating");
    if (step == Step::download && llm.phase.kind == Kind::failed) return QStringLiteral("Continue Without Cleanup");
    return QStringLiteral("Continue");
}

QString OnboardingFlow::statusLine(const engine::ModelProgress& stt, const engine::ModelProgress& llm, bool allReady) {
    if (inFlight(llm)) return QStringLiteral("Downloading model · %1%").arg(percent(llm));
    if (inFlight(stt)) return QStringLiteral("Downloading speech model…");
    if (allReady) return QStringLiteral("Models ready · offline");
    return {};
}

QString OnboardingFlow::memoryText(std::uint64_t bytes) {
    const double gib = std::round(double(bytes) / double(1ull << 30));
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, gib, std::chars_format::fixed, 0).ptr;
    return QString::fromLatin1(buffer, end - buffer) + QStringLiteral(" GB");
}

void OnboardingFlow::advance() {
    if (!canContinue()) return;
    switch (step_) {
    case Step::done: emit finishRequested(); return;
    case Step::hardware:
        // A shortfall is published by the manager and shown on the next step.
        (void)models_.checkDiskSpace(models_.missingSttBytes() + models_.missingLlmBytes());
        models_.loadLlm();
        break;
    default: break;
    }
    setStep(Step(int(step_) + 1));
}

void OnboardingFlow::goBack() {
    if (step_ != Step::welcome) setStep(Step(int(step_) - 1));
}

void OnboardingFlow::setStep(Step step) {
    if (step_ == step) return;
    step_ = step;
    emit stepChanged(step);
}

void OnboardingFlow::readMicrophone(PermissionFlags& flags) const {
    const MicrophoneStatus status = system_.microphoneStatus();
    flags.micAuthorized = status == MicrophoneStatus::authorized;
    flags.micDenied = status == MicrophoneStatus::denied;
}

void OnboardingFlow::refreshPermissions() {
    PermissionFlags next = flags_;
    readMicrophone(next);
    next.inputMonitoringGranted = system_.listenAccess();
    // A grant made while the window is open: start the monitor now, once.
    if (next.inputMonitoringGranted && !flags_.inputMonitoringGranted && system_.startHotkey) system_.startHotkey();
    next.postEventGranted = system_.postAccess();
    setFlags(next);
}

void OnboardingFlow::requestMicrophone() {
    QPointer<OnboardingFlow> self = this;
    system_.requestMicrophone([self] {
        if (!self) return;
        PermissionFlags next = self->flags_;
        self->readMicrophone(next);
        self->setFlags(next);
    });
}

void OnboardingFlow::setFlags(const PermissionFlags& flags) {
    if (flags_ == flags) return;
    flags_ = flags;
    emit permissionsChanged();
}

void OnboardingFlow::armPoll() {
    poll_ = scheduler_.after(pollInterval, [this] {
        poll_ = 0;
        refreshPermissions();
        armPoll();
    });
}

}  // namespace velto::ui
