#include "velto/models/model_manager.h"

#include "velto/engine/model_cache.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace velto::engine {

namespace {

// Runs on the main thread later. The application object outlives every
// manager, so it is a safe target to post to from a worker thread; the
// functor itself checks whether its manager still exists.
template <class F>
void postToMain(F f) {
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

// A blocking load on a thread of its own, never joined: quit must not wait
// for a download. `done` gets the error, or null on success.
void runDetached(std::function<void()> load, std::function<void(std::exception_ptr)> done) {
    std::thread([load = std::move(load), done = std::move(done)] {
        std::exception_ptr error;
        try {
            load();
        } catch (...) {
            error = std::current_exception();
        }
        postToMain([done, error] { done(error); });
    }).detach();
}

bool isBusyOrReady(const ModelProgress& p) {
    return p.phase.kind != ModelPhase::Kind::idle && p.phase.kind != ModelPhase::Kind::failed;
}

class MlxCandidate final : public LlmCandidate {
public:
    explicit MlxCandidate(std::string id) : engine(std::make_shared<MlxLlmEngine>(std::move(id))) {}
    void load(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) override {
        engine->load(progress, cancellation);
    }
    std::shared_ptr<MlxLlmEngine> engine;
};

}  // namespace

// ---- the real engines

DefaultModelEngines::DefaultModelEngines(std::shared_ptr<SpeechRecognizerService> speechService)
    : stt_(std::make_shared<ParakeetSttEngine>(std::move(speechService))), llm_(std::make_shared<HotSwapLlmEngine>()) {}

std::filesystem::path DefaultModelEngines::speechFolder() { return stt_->service()->defaultModelFolder(); }
bool DefaultModelEngines::speechFilesPresent() { return stt_->service()->modelFilesPresent(speechFolder()); }
void DefaultModelEngines::loadSpeech(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) {
    stt_->load(progress, cancellation);
}
std::shared_ptr<LlmCandidate> DefaultModelEngines::makeLlm(const std::string& repoId) {
    return std::make_shared<MlxCandidate>(repoId);
}
bool DefaultModelEngines::isLlmCached(const std::string& repoId) { return isModelCached(repoId); }
std::filesystem::path DefaultModelEngines::hubCacheRoot() { return huggingFaceCacheDirectory(); }
void DefaultModelEngines::installLlm(const std::shared_ptr<LlmCandidate>& candidate) {
    // Only this class makes candidates.
    llm_->setInner(static_cast<MlxCandidate&>(*candidate).engine);
}
std::optional<std::int64_t> DefaultModelEngines::freeDiskSpace() { return availableDiskSpace(); }

// ---- the manager

ModelManager::ModelManager(std::string activeLlmId, std::shared_ptr<ModelEngines> engines, Scheduler& scheduler,
                           LogSink& log, QObject* parent)
    : QObject(parent),
      engines_(std::move(engines)),
      scheduler_(scheduler),
      log_(log),
      sttProgress_(freshProgress(ModelPhase::idle(), 0)),
      llmProgress_(freshProgress(ModelPhase::idle(), 0)),
      activeLlmId_(std::move(activeLlmId)) {}

ModelManager::~ModelManager() {
    for (auto& [task, cancellation] : running_) cancellation.cancel();
}

std::string ModelManager::plainText(const ModelLoadError& error) {
    using K = ModelLoadError::Kind;
    switch (error.kind) {
    case K::diskFull: return "diskFull(neededBytes: " + std::to_string(error.neededBytes) + ")";
    case K::unknown: return "unknown(message: " + error.message + ")";
    case K::offline: return "offline";
    case K::rateLimited: return "rateLimited";
    case K::corruptArtifact: return "corruptArtifact";
    case K::cancelled: return "cancelled";
    }
    return "unknown";
}

ModelProgress ModelManager::freshProgress(ModelPhase phase, std::int64_t totalBytes) const {
    ModelProgress p;
    p.phase = std::move(phase);
    p.totalBytes = totalBytes;
    p.phaseStartedAt = now().wall;
    return p;
}

void ModelManager::markReady(ModelProgress& p) const {
    p.phase = ModelPhase::ready();
    p.phaseStartedAt = now().wall;
    p.bytesPerSecond.reset();
    p.secondsRemaining.reset();
    p.preparingDetail.reset();
}

void ModelManager::markFailed(ModelProgress& p, std::exception_ptr error) {
    ModelLoadError classified = ModelLoadError::classify(error);
    log_.write(LogSink::Level::error, logCategory, "model load failed: " + plainText(classified));
    p.phase = ModelPhase::failed(std::move(classified));
    p.phaseStartedAt = now().wall;
    p.bytesPerSecond.reset();
    p.secondsRemaining.reset();
}

void ModelManager::setSttProgress(ModelProgress p) {
    sttProgress_ = std::move(p);
    emit sttProgressChanged();
}
void ModelManager::setLlmProgress(ModelProgress p) {
    llmProgress_ = std::move(p);
    emit llmProgressChanged();
}
void ModelManager::setLlmSwitch(std::optional<LlmSwitch> s) {
    llmSwitch_ = std::move(s);
    emit llmSwitchChanged();
}

void ModelManager::startSampler(SamplerSlot& slot, std::uint64_t owner, std::filesystem::path folder,
                                std::function<void(std::int64_t)> onSample) {
    slot.sampler = std::make_unique<DiskProgressSampler>(std::move(folder), std::move(onSample), scheduler_);
    slot.owner = owner;
    slot.sampler->start();
}

void ModelManager::stopSampler(SamplerSlot& slot, std::optional<std::uint64_t> owner) {
    if (!slot.sampler || (owner && slot.owner != *owner)) return;
    slot.sampler->stop();
    slot.sampler.reset();
    slot.owner = 0;
}

std::filesystem::path ModelManager::hubBlobs(const std::string& repoId) const {
    return engines_->hubCacheRoot() / repositoryFolderName(repoId) / "blobs";
}

void ModelManager::notifyActive(const std::string& id) {
    activeLlmId_ = id;
    if (onLlmActiveChanged) onLlmActiveChanged(id);
}

// ---- the speech model

void ModelManager::loadStt() {
    if (isBusyOrReady(sttProgress_)) return;
    const bool cached = engines_->speechFilesPresent();
    setSttProgress(freshProgress(cached ? ModelPhase::preparing() : ModelPhase::resolving(), expectedSttBytes));
    sttReducer_ = ModelProgressReducer{};
    const std::uint64_t task = sttTask_ = ++nextTask_;
    QPointer<ModelManager> self(this);
    if (!cached) {
        startSampler(sttSampler_, task, engines_->speechFolder(), [self](std::int64_t bytes) {
            if (!self) return;
            ModelProgress p = self->sttProgress_;
            self->sttReducer_.diskSample(bytes, p, self->now());
            self->setSttProgress(std::move(p));
        });
    }
    auto engines = engines_;
    ModelLoadCallback progress = [self, task](const ModelLoadEvent& event) {
        postToMain([self, task, event] {
            if (!self || self->sttTask_ != task) return;
            ModelProgress p = self->sttProgress_;
            self->sttReducer_.reduce(event, p, self->now());
            self->setSttProgress(std::move(p));
            if (!self->sttReducer_.wantsDiskSampling) stopSampler(self->sttSampler_, task);
        });
    };
    ModelLoadCancellation cancellation;
    running_.emplace(task, cancellation);
    runDetached([engines, progress, cancellation] { engines->loadSpeech(progress, cancellation); },
                [self, task](std::exception_ptr error) {
                    if (self) self->sttFinished(task, error);
                });
}

void ModelManager::sttFinished(std::uint64_t task, std::exception_ptr error) {
    running_.erase(task);
    if (task != sttTask_) return;
    ModelProgress p = sttProgress_;
    // A cancelled speech load is recorded like any other failure.
    if (error) markFailed(p, error);
    else markReady(p);
    setSttProgress(std::move(p));
    stopSampler(sttSampler_, task);
}

void ModelManager::retryStt() {
    if (sttProgress_.phase.kind != ModelPhase::Kind::failed) return;
    setSttProgress(freshProgress(ModelPhase::idle(), expectedSttBytes));
    loadStt();
}

// ---- the clean-up model

void ModelManager::loadLlm() {
    if (isBusyOrReady(llmProgress_)) return;
    auto engine = engines_->makeLlm(activeLlmId_);
    const bool cached = engines_->isLlmCached(activeLlmId_);
    setLlmProgress(freshProgress(cached ? ModelPhase::preparing() : ModelPhase::resolving(), expectedLlmBytes));
    llmReducer_ = ModelProgressReducer{};
    const std::uint64_t task = llmTask_ = ++nextTask_;
    QPointer<ModelManager> self(this);
    if (!cached) {
        startSampler(llmSampler_, task, hubBlobs(activeLlmId_), [self, task](std::int64_t bytes) {
            if (!self || self->llmTask_ != task) return;
            ModelProgress p = self->llmProgress_;
            self->llmReducer_.diskSample(bytes, p, self->now());
            self->setLlmProgress(std::move(p));
        });
    }
    ModelLoadCancellation cancellation;
    llmCancel_ = cancellation;
    running_.emplace(task, cancellation);
    ModelLoadCallback progress = [self, task](const ModelLoadEvent& event) {
        postToMain([self, task, event] {
            if (!self || self->llmTask_ != task) return;
            ModelProgress p = self->llmProgress_;
            self->llmReducer_.reduce(event, p, self->now());
            self->setLlmProgress(std::move(p));
            if (!self->llmReducer_.wantsDiskSampling) stopSampler(self->llmSampler_, task);
        });
    };
    runDetached([engine, progress, cancellation] { engine->load(progress, cancellation); },
                [self, task, engine](std::exception_ptr error) {
                    if (self) self->llmFinished(task, engine, error);
                });
}

void ModelManager::llmFinished(std::uint64_t task, std::shared_ptr<LlmCandidate> engine, std::exception_ptr error) {
    running_.erase(task);
    // A load superseded by a switch neither installs its model nor touches
    // the progress of the load that replaced it.
    if (task != llmTask_) {
        stopSampler(llmSampler_, task);
        return;
    }
    llmCancel_.reset();
    std::optional<std::string> next;
    if (!error) {
        engines_->installLlm(engine);
        ModelProgress p = llmProgress_;
        markReady(p);
        setLlmProgress(std::move(p));
        next = std::exchange(pendingLlmId_, std::nullopt);
    } else if (ModelLoadError::classify(error).kind != ModelLoadError::Kind::cancelled) {
        ModelProgress p = llmProgress_;
        markFailed(p, error);
        setLlmProgress(std::move(p));
        next = std::exchange(pendingLlmId_, std::nullopt);
    }
    stopSampler(llmSampler_, task);
    if (next) switchLlm(*next);
}

void ModelManager::retryLlm() {
    if (llmProgress_.phase.kind != ModelPhase::Kind::failed) return;
    setLlmProgress(freshProgress(ModelPhase::idle(), expectedLlmBytes));
    loadLlm();
}

void ModelManager::restartLlm(const std::string& id) {
    notifyActive(id);
    setLlmProgress(freshProgress(ModelPhase::idle(), expectedLlmBytes));
    loadLlm();
}

void ModelManager::switchLlm(std::string id) {
    if (id == activeLlmId_ && !llmSwitch_) {
        // Back to the model still loading: the request for another one is void.
        if (llmProgress_.phase.kind == ModelPhase::Kind::preparing) pendingLlmId_.reset();
        return;
    }
    switch (llmProgress_.phase.kind) {
    case ModelPhase::Kind::ready:
        if (id == activeLlmId_) cancelSwitch();
        else startBackgroundSwitch(id);
        break;
    case ModelPhase::Kind::preparing: pendingLlmId_ = id; break;
    case ModelPhase::Kind::resolving:
    case ModelPhase::Kind::downloading:
        if (llmCancel_) llmCancel_->cancel();
        llmCancel_.reset();
        stopSampler(llmSampler_);
        llmTask_ = 0;  // the cancelled load is stale from here on
        restartLlm(id);
        break;
    case ModelPhase::Kind::failed: restartLlm(id); break;
    case ModelPhase::Kind::idle: notifyActive(id); break;
    }
}

// ---- the background switch

void ModelManager::startBackgroundSwitch(std::string id) {
    const int generation = ++swapGeneration_;
    // A replaced switch's sampler would go on measuring its own folder.
    stopSwitchSampler();
    auto engine = engines_->makeLlm(id);
    const bool cached = engines_->isLlmCached(id);
    setLlmSwitch(LlmSwitch{id, freshProgress(cached ? ModelPhase::preparing() : ModelPhase::resolving(), 0)});
    switchReducer_ = ModelProgressReducer{};
    const std::uint64_t task = ++nextTask_;
    QPointer<ModelManager> self(this);
    if (!cached) {
        startSampler(switchSampler_, task, hubBlobs(id), [self](std::int64_t bytes) {
            if (!self || !self->llmSwitch_) return;
            LlmSwitch s = *self->llmSwitch_;
            self->switchReducer_.diskSample(bytes, s.progress, self->now());
            self->setLlmSwitch(std::move(s));
        });
    }
    // The previous switch keeps running and loses on the generation test.
    ModelLoadCancellation cancellation;
    running_.emplace(task, cancellation);
    switchTask_ = task;
    ModelLoadCallback progress = [self, generation](const ModelLoadEvent& event) {
        postToMain([self, generation, event] {
            if (self) self->switchEvent(generation, event);
        });
    };
    runDetached([engine, progress, cancellation] { engine->load(progress, cancellation); },
                [self, generation, task, id, engine](std::exception_ptr error) {
                    if (self) self->switchFinished(generation, task, id, engine, error);
                });
}

void ModelManager::switchEvent(int generation, const ModelLoadEvent& event) {
    if (generation != swapGeneration_ || !llmSwitch_) return;
    LlmSwitch s = *llmSwitch_;
    switchReducer_.reduce(event, s.progress, now());
    setLlmSwitch(std::move(s));
    if (!switchReducer_.wantsDiskSampling) stopSampler(switchSampler_);
}

void ModelManager::switchFinished(int generation, std::uint64_t task, const std::string& id,
                                  std::shared_ptr<LlmCandidate> engine, std::exception_ptr error) {
    running_.erase(task);
    if (generation == swapGeneration_) {
        if (!error) {
            engines_->installLlm(engine);
            activeLlmId_ = id;
            setLlmSwitch(std::nullopt);
            if (onLlmActiveChanged) onLlmActiveChanged(id);
            log_.write(LogSink::Level::info, logCategory, "llm swapped → " + id);
        } else if (ModelLoadError::classify(error).kind != ModelLoadError::Kind::cancelled && llmSwitch_) {
            LlmSwitch s = *llmSwitch_;
            markFailed(s.progress, error);
            setLlmSwitch(std::move(s));
        }
    }
    // Only the sampler this switch started: a newer switch's keeps running.
    stopSampler(switchSampler_, task);
}

void ModelManager::cancelSwitch() {
    // Its transfer stops too; what it downloaded stays for a later resume.
    if (const auto running = running_.find(switchTask_); running != running_.end()) running->second.cancel();
    ++swapGeneration_;
    stopSwitchSampler();
    setLlmSwitch(std::nullopt);
}

void ModelManager::retrySwitch() {
    if (llmSwitch_) startBackgroundSwitch(llmSwitch_->targetModelId);
}

void ModelManager::stopSwitchSampler() { stopSampler(switchSampler_); }

// ---- disk space and readiness

bool ModelManager::checkDiskSpace(std::int64_t requiredBytes) {
    const auto free = requiredBytes < 1 ? std::nullopt : engines_->freeDiskSpace();
    bool enough = true;
    diskShortfall_.reset();
    if (free) {
        const auto needed = static_cast<std::int64_t>(std::trunc(static_cast<double>(requiredBytes) * diskMargin));
        if (*free < needed) {
            diskShortfall_ = needed - *free;
            enough = false;
        }
    }
    emit diskShortfallChanged();
    return enough;
}

namespace {
std::int64_t stillMissing(const ModelProgress& progress, std::int64_t expectedBytes,
                          const std::filesystem::path& folder) {
    if (progress.phase.kind == ModelPhase::Kind::ready) return 0;
    return std::max<std::int64_t>(expectedBytes - allocatedSize(folder).value_or(0), 0);
}
}  // namespace

std::int64_t ModelManager::missingSttBytes() const {
    return stillMissing(sttProgress_, expectedSttBytes, engines_->speechFolder());
}

std::int64_t ModelManager::missingLlmBytes() const {
    return stillMissing(llmProgress_, expectedLlmBytes, hubBlobs(activeLlmId_));
}

bool ModelManager::allModelsReady() const {
    return sttProgress_.phase.kind == ModelPhase::Kind::ready && llmProgress_.phase.kind == ModelPhase::Kind::ready;
}

}  // namespace velto::engine
