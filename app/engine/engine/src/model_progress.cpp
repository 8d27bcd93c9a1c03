#include "velto/engine/model_progress.h"

#include <algorithm>
#include <cmath>

namespace velto::engine {

namespace pe = velto::platform;

namespace {

using DC = pe::SpeechDownloadCode;
using MC = pe::SpeechModelCode;
using NC = pe::NetworkCode;

std::optional<ModelLoadError> classifyDirect(const pe::Error& e);

ModelLoadError classifyError(const pe::Error& e) {
    if (auto direct = classifyDirect(e)) return *direct;
    if (e.underlying) {
        ModelLoadError inner = classifyError(*e.underlying);
        if (inner.kind == ModelLoadError::Kind::diskFull) return inner;
    }
    return ModelLoadError::unknown(e.description);
}

std::optional<ModelLoadError> classifyDirect(const pe::Error& e) {
    if (e.in(pe::domain::cancellation)) return ModelLoadError::cancelled();
    if (e.in(pe::domain::speech_download)) {
        switch (static_cast<DC>(e.code)) {
        case DC::RateLimited:
        case DC::HtmlErrorPage: return ModelLoadError::rateLimited();
        case DC::DownloadFailed:
            if (e.underlying) return classifyError(*e.underlying);
            return ModelLoadError::unknown(e.description);
        case DC::ModelNotFound:
        case DC::InvalidArtifact:
        case DC::InvalidResponse: return ModelLoadError::corruptArtifact();
        case DC::NetworkDisabled:
        case DC::FilesMissing: return ModelLoadError::offline();
        }
    }
    if (e.in(pe::domain::speech_model)) {
        switch (static_cast<MC>(e.code)) {
        case MC::DownloadFailed: return ModelLoadError::unknown(e.description);
        case MC::ModelNotFound:
        case MC::LoadingFailed:
        case MC::CompilationFailed: return ModelLoadError::corruptArtifact();
        }
    }
    if (e.in(pe::domain::network)) {
        switch (static_cast<NC>(e.code)) {
        case NC::NotConnected:
        case NC::DnsLookupFailed:
        case NC::ConnectionLost:
        case NC::CannotConnect:
        case NC::HostNotFound:
        case NC::TimedOut: return ModelLoadError::offline();
        case NC::Cancelled: return ModelLoadError::cancelled();
        default: break;
        }
    }
    if (e.is(pe::domain::posix, 28)) return ModelLoadError::diskFull(0);
    return std::nullopt;
}

std::string size(std::int64_t bytes) { return ModelProgress::byteFormatter().string(std::max<std::int64_t>(bytes, 0)); }

void enter(ModelProgress& p, ModelPhase phase, WallTime now) {
    if (p.phase == phase) return;
    p.phase = std::move(phase);
    p.phaseStartedAt = now;
}

bool reducible(const ModelProgress& p) {
    return p.phase.kind != ModelPhase::Kind::ready && p.phase.kind != ModelPhase::Kind::failed;
}

}  // namespace

ModelLoadError ModelLoadError::classify(const pe::Error& error) { return classifyError(error); }

ModelLoadError ModelLoadError::classify(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const pe::PlatformException& e) {
        return classify(e.error());
    } catch (const std::exception& e) {
        return unknown(e.what());
    } catch (...) {}
    return unknown("The model could not be loaded.");
}

std::string ModelLoadError::text() const {
    switch (kind) {
    case Kind::diskFull:
        if (neededBytes >= 1) return "Free up about " + size(neededBytes) + " on this computer, then try again.";
        return "Free up some space on this computer, then try again.";
    case Kind::unknown: return message;
    case Kind::offline: return "Velto couldn't reach Hugging Face. Check your connection, then try again.";
    case Kind::rateLimited: return "Too many requests from this network. Waiting a minute usually clears it.";
    case Kind::corruptArtifact: return "Some files didn't arrive intact. Trying again re-fetches only what's missing.";
    case Kind::cancelled: return "This download was stopped.";
    }
    return message;
}

int ModelProgress::wholePercent(double fraction) {
    if (!(fraction > 0)) return 0;
    // Rounded to 1e-9 first, so the cut never falls below the exact product.
    return static_cast<int>(std::floor(std::round(fraction * 100 * 1e9) / 1e9));
}

double ModelProgress::fraction() const {
    switch (phase.kind) {
    case ModelPhase::Kind::idle:
    case ModelPhase::Kind::resolving: return 0;
    case ModelPhase::Kind::downloading:
        if (totalBytes < 1) return 0;
        return std::min(static_cast<double>(completedBytes) / static_cast<double>(totalBytes), 0.99);
    default: return 1;
    }
}

std::string ModelProgress::phaseLabel() const {
    switch (phase.kind) {
    case ModelPhase::Kind::idle: return "Waiting…";
    case ModelPhase::Kind::resolving: return "Starting…";
    case ModelPhase::Kind::downloading: return std::to_string(wholePercent(fraction())) + "%";
    case ModelPhase::Kind::preparing: return "Preparing…";
    case ModelPhase::Kind::ready: return "Ready";
    case ModelPhase::Kind::failed: return "Failed";
    }
    return {};
}

std::optional<std::string> ModelProgress::detailText() const {
    switch (phase.kind) {
    case ModelPhase::Kind::idle: return std::nullopt;
    case ModelPhase::Kind::resolving: return "Contacting Hugging Face…";
    case ModelPhase::Kind::downloading: {
        std::string text = totalBytes >= 1 ? size(completedBytes) + " of " + size(totalBytes) : size(completedBytes);
        if (bytesPerSecond && *bytesPerSecond > 0)
            text += " · " + size(static_cast<std::int64_t>(*bytesPerSecond)) + "/s";
        text += " · ";
        text += secondsRemaining ? "about " + shortDuration(*secondsRemaining) + " left" : "calculating…";
        return text;
    }
    case ModelPhase::Kind::preparing:
        if (preparingDetail) {
            if (preparingIndex && preparingCount && *preparingCount >= 1) {
                const auto index = std::max<std::int64_t>(std::min(*preparingIndex, *preparingCount), 0);
                return "Compiling " + *preparingDetail + " (" + std::to_string(index) + " of " +
                       std::to_string(*preparingCount) + ")";
            }
            return *preparingDetail;
        }
        if (totalBytes >= 1) return "Loading " + size(totalBytes) + " into memory";
        return "Loading into memory";
    case ModelPhase::Kind::ready:
        if (totalBytes >= 1) return size(totalBytes) + " on disk";
        return std::nullopt;
    case ModelPhase::Kind::failed: return phase.error ? phase.error->text() : std::string();
    }
    return std::nullopt;
}

std::string ModelProgress::shortDuration(double seconds) {
    const auto s = static_cast<std::int64_t>(std::round(seconds));
    if (s <= 59) return std::to_string(std::max<std::int64_t>(s, 1)) + "s";
    if (s <= 3599) return std::to_string(s / 60) + "m";
    const std::int64_t h = s / 3600;
    const std::int64_t r = s % 3600;
    if (r <= 59) return std::to_string(h) + "h";
    return std::to_string(h) + "h " + std::to_string(r / 60) + "m";
}

void ModelProgressReducer::applyEstimate(ModelProgress& p) const {
    p.completedBytes = estimator.completedBytes;
    if (estimator.bytesPerSecond && *estimator.bytesPerSecond >= estimator.stalledRateFloor)
        p.bytesPerSecond = estimator.bytesPerSecond;
    else p.bytesPerSecond.reset();
    p.secondsRemaining = estimator.secondsRemaining(p.totalBytes);
}

void ModelProgressReducer::reduce(const ModelLoadEvent& event, ModelProgress& p, Now now) {
    if (!reducible(p)) return;
    switch (event.kind) {
    case ModelLoadEvent::Kind::resolving:
        if (p.phase.kind == ModelPhase::Kind::idle) enter(p, ModelPhase::resolving(), now.wall);
        return;
    case ModelLoadEvent::Kind::preparing:
        wantsDiskSampling = false;
        enter(p, ModelPhase::preparing(), now.wall);
        p.preparingDetail = event.detail;
        p.preparingIndex = event.index;
        p.preparingCount = event.count;
        p.bytesPerSecond.reset();
        p.secondsRemaining.reset();
        return;
    case ModelLoadEvent::Kind::bytes:
        if (event.total < 2) return;
        if (!p.totalIsExact) {
            wantsDiskSampling = false;
            p.totalIsExact = true;
            estimator = TransferEstimator{};
        }
        enter(p, ModelPhase::downloading(), now.wall);
        estimator.record(event.completed, now.mono);
        p.totalBytes = std::max(event.total, estimator.completedBytes);
        applyEstimate(p);
        return;
    }
}

void ModelProgressReducer::diskSample(std::int64_t bytes, ModelProgress& p, Now now) {
    const auto phase = p.phase.kind;
    if (!wantsDiskSampling || p.totalIsExact || bytes < 1) return;
    if (phase != ModelPhase::Kind::resolving && phase != ModelPhase::Kind::downloading) return;
    enter(p, ModelPhase::downloading(), now.wall);
    estimator.record(bytes, now.mono);
    p.totalBytes = std::max(p.totalBytes, estimator.completedBytes);
    applyEstimate(p);
}

}  // namespace velto::engine
