// Gets the speech and clean-up models onto the machine and into memory,
// publishes their progress, checks free disk space and switches the clean-up
// model in the background while the current one keeps serving.
#pragma once

#include "velto/engine/clock.h"
#include "velto/adapters/llm_engine.h"
#include "velto/adapters/load_callback.h"
#include "velto/engine/log_sink.h"
#include "velto/engine/model_progress.h"
#include "velto/adapters/stt_engine.h"
#include "velto/engine/transfer_estimator.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velto::engine {

// A clean-up engine made for one repository id, not yet installed.
class LlmCandidate {
public:
    virtual ~LlmCandidate() = default;
    // Blocks until loaded; a cancelled load throws platform::cancellation_error().
    virtual void load(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) = 0;
};

// What the manager needs of the engines and the disk. The blocking loads run
// on worker threads; everything else is called on the main thread.
class ModelEngines {
public:
    virtual ~ModelEngines() = default;
    virtual std::filesystem::path speechFolder() = 0;
    virtual bool speechFilesPresent() = 0;
    // Blocks until loaded; a cancelled load throws platform::cancellation_error().
    virtual void loadSpeech(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) = 0;

    virtual std::shared_ptr<LlmCandidate> makeLlm(const std::string& repoId) = 0;
    virtual bool isLlmCached(const std::string& repoId) = 0;
    virtual std::filesystem::path hubCacheRoot() = 0;
    // Puts a loaded candidate behind the engine the dictation pipeline holds.
    virtual void installLlm(const std::shared_ptr<LlmCandidate>& candidate) = 0;

    virtual std::optional<std::int64_t> freeDiskSpace() = 0;
};

// The real engines: the Parakeet recogniser and the hot-swap clean-up engine
// over MlxLlmEngine, with the shared hub cache.
class DefaultModelEngines final : public ModelEngines {
public:
    explicit DefaultModelEngines(std::shared_ptr<SpeechRecognizerService> speechService);

    const std::shared_ptr<ParakeetSttEngine>& stt() const { return stt_; }
    const std::shared_ptr<HotSwapLlmEngine>& llm() const { return llm_; }

    std::filesystem::path speechFolder() override;
    bool speechFilesPresent() override;
    void loadSpeech(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) override;
    std::shared_ptr<LlmCandidate> makeLlm(const std::string& repoId) override;
    bool isLlmCached(const std::string& repoId) override;
    std::filesystem::path hubCacheRoot() override;
    void installLlm(const std::shared_ptr<LlmCandidate>& candidate) override;
    std::optional<std::int64_t> freeDiskSpace() override;

private:
    std::shared_ptr<ParakeetSttEngine> stt_;
    std::shared_ptr<HotSwapLlmEngine> llm_;
};

class ModelManager : public QObject {
    Q_OBJECT
public:
    struct LlmSwitch {
        std::string targetModelId;
        ModelProgress progress;
        bool operator==(const LlmSwitch&) const = default;
    };

    static constexpr double diskMargin = 1.15;
    static constexpr const char* logCategory = "models";

    ModelManager(std::string activeLlmId, std::shared_ptr<ModelEngines> engines,
                 Scheduler& scheduler = Scheduler::main(), LogSink& log = LogSink::system(), QObject* parent = nullptr);
    // Cancels the model loads still running; joins nothing.
    ~ModelManager() override;

    const ModelProgress& sttProgress() const { return sttProgress_; }
    const ModelProgress& llmProgress() const { return llmProgress_; }
    const std::optional<LlmSwitch>& llmSwitch() const { return llmSwitch_; }
    std::optional<std::int64_t> diskShortfall() const { return diskShortfall_; }

    const std::string& activeLlmId() const { return activeLlmId_; }
    const std::optional<std::string>& pendingLlmId() const { return pendingLlmId_; }
    int swapGeneration() const { return swapGeneration_; }
    const std::shared_ptr<ModelEngines>& engines() const { return engines_; }

    std::function<void(const std::string&)> onLlmActiveChanged;
    std::int64_t expectedSttBytes = 0;
    std::int64_t expectedLlmBytes = 0;

    void loadStt();
    void loadLlm();
    // By value: a caller may pass a field of the manager that these replace.
    void switchLlm(std::string id);
    void startBackgroundSwitch(std::string id);
    void cancelSwitch();
    void retrySwitch();
    void retryStt();
    void retryLlm();
    bool checkDiskSpace(std::int64_t requiredBytes);
    // What a model still has to bring onto the disk, the size a disk check
    // needs: 0 once it is ready, else its expected size less what its
    // download folder already holds (a partial download), never below 0.
    std::int64_t missingSttBytes() const;
    std::int64_t missingLlmBytes() const;
    bool allModelsReady() const;
    void stopSwitchSampler();

    // "diskFull(neededBytes: 5)", "unknown(message: …)", "offline", …
    static std::string plainText(const ModelLoadError& error);

signals:
    void sttProgressChanged();
    void llmProgressChanged();
    void llmSwitchChanged();
    void diskShortfallChanged();

private:
    // A sampler with the number of the task that started it, so that a task
    // stops only its own sampler.
    struct SamplerSlot {
        std::unique_ptr<DiskProgressSampler> sampler;
        std::uint64_t owner = 0;
    };

    Now now() const { return scheduler_.clock().now(); }
    ModelProgress freshProgress(ModelPhase phase, std::int64_t totalBytes) const;
    void markReady(ModelProgress& progress) const;
    void markFailed(ModelProgress& progress, std::exception_ptr error);

    void setSttProgress(ModelProgress p);
    void setLlmProgress(ModelProgress p);
    void setLlmSwitch(std::optional<LlmSwitch> s);

    void startSampler(SamplerSlot& slot, std::uint64_t owner, std::filesystem::path folder,
                      std::function<void(std::int64_t)> onSample);
    static void stopSampler(SamplerSlot& slot, std::optional<std::uint64_t> owner = {});
    std::filesystem::path hubBlobs(const std::string& repoId) const;
    void notifyActive(const std::string& id);
    void restartLlm(const std::string& id);

    void sttFinished(std::uint64_t task, std::exception_ptr error);
    void llmFinished(std::uint64_t task, std::shared_ptr<LlmCandidate> engine, std::exception_ptr error);
    void switchFinished(int generation, std::uint64_t task, const std::string& id, std::shared_ptr<LlmCandidate> engine,
                        std::exception_ptr error);
    void switchEvent(int generation, const ModelLoadEvent& event);

    std::shared_ptr<ModelEngines> engines_;
    Scheduler& scheduler_;
    LogSink& log_;

    ModelProgress sttProgress_;
    ModelProgress llmProgress_;
    std::optional<LlmSwitch> llmSwitch_;
    std::optional<std::int64_t> diskShortfall_;

    std::string activeLlmId_;
    int swapGeneration_ = 0;
    std::optional<std::string> pendingLlmId_;
    std::uint64_t nextTask_ = 0;
    std::uint64_t sttTask_ = 0;
    // The current clean-up load; completions and events of any other are stale.
    std::uint64_t llmTask_ = 0;
    std::optional<ModelLoadCancellation> llmCancel_;
    // Every speech load, clean-up load or switch still running, cancelled on
    // destruction.
    std::map<std::uint64_t, ModelLoadCancellation> running_;
    std::uint64_t switchTask_ = 0;  // the task of the latest background switch
    SamplerSlot sttSampler_, llmSampler_, switchSampler_;
    ModelProgressReducer sttReducer_, llmReducer_, switchReducer_;
};

}  // namespace velto::engine
