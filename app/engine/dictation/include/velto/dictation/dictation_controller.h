// Turns hotkey events into finished dictations: records while the hotkey is
// held (or between two presses), runs the core's pipeline on a serial queue
// and reports states, levels, partial texts, status texts and outcomes on the
// main thread. One per process, with no UI.
#pragma once

#include "velto/core_binding.h"
#include "velto/engine/app_context.h"
#include "velto/engine/audio_capture.h"
#include "velto/engine/hotkeys.h"
#include "velto/adapters/llm_engine.h"
#include "velto/dictation/partial_transcriber.h"
#include "velto/engine/permissions.h"
#include "velto/dictation/serial_queue.h"
#include "velto/adapters/stt_engine.h"
#include "velto/engine/text_inserter.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::engine {

struct DictationOutcome {
    std::string raw;
    std::string cleaned;
    double audioSeconds = 0;
    // True only when the pipeline completed with a non-empty result.
    bool inserted = false;
    std::string appBundleId;
    std::string appName;
    // The paste went out as a terminal's keystroke, where Ctrl+Z is no undo.
    bool terminalPaste = false;
    bool operator==(const DictationOutcome&) const = default;
};

// Keeps the transcript of a successful transcription.
class CapturingSttEngine final : public velto_core::SttEngine {
public:
    explicit CapturingSttEngine(std::shared_ptr<velto_core::SttEngine> wrapped) : wrapped(std::move(wrapped)) {}
    std::string transcribe(const std::vector<float>& samples) override;
    std::optional<std::string> lastTranscript() const;

    const std::shared_ptr<velto_core::SttEngine> wrapped;

private:
    mutable std::mutex lock;
    std::optional<std::string> _lastTranscript;
};

// Keeps the text handed to the output, even when the output then fails.
class CapturingTextOutput final : public TextOutput {
public:
    explicit CapturingTextOutput(std::shared_ptr<TextOutput> wrapped) : wrapped(std::move(wrapped)) {}
    void insert(const std::string& text) override;
    std::optional<std::string> lastText() const;

    const std::shared_ptr<TextOutput> wrapped;

private:
    mutable std::mutex lock;
    std::optional<std::string> _lastText;
};

// What the controller is built from; anything left empty gets the real one.
struct DictationCollaborators {
    std::unique_ptr<AudioCapture> audio;
    std::unique_ptr<HotkeyMonitor> hotkey;
    std::shared_ptr<TextInserter> inserter;
    std::unique_ptr<AppContext> appContext;
    std::shared_ptr<DispatchQueue> workQueue;
    // A fresh queue for each recording's preview.
    std::function<std::shared_ptr<DispatchQueue>()> makePreviewQueue;
    MicrophoneStatusProvider microphoneStatus;
    // Plays the start (true) or stop (false) cue.
    std::function<void(bool start)> playCue;
};

class DictationController final : public velto_core::StateObserver,
                                  public std::enable_shared_from_this<DictationController> {
public:
    static constexpr const char* pipelineLabel = "app.velto.Velto.pipeline";
    static constexpr const char* partialLabel = "app.velto.Velto.partial";
    static constexpr const char* inputMonitoringMessage =
        "Another app is using this hotkey — choose another one in Settings.";
    static constexpr const char* sttLoadingMessage = "Speech model is still loading…";
    // Linux has no microphone permission to grant: the only cause is a missing or failing device.
    static constexpr const char* microphoneMessage = "No microphone available.";
    static constexpr const char* audioFailedPrefix = "Couldn't start audio: ";
    static constexpr const char* cleanupLoadingMessage = "Cleanup model still loading — pasting raw text.";
    static constexpr const char* failedPrefix = "Dictation failed: ";
    static constexpr const char* nothingHeardMessage = "Nothing heard — try again.";
    static constexpr const char* cancelledMessage = "Cancelled.";
    static constexpr const char* untitledModeName = "Untitled mode";

    // Own it through a shared_ptr: every closure it hands out holds it weakly.
    DictationController(std::shared_ptr<ParakeetSttEngine> stt, std::shared_ptr<velto_core::LlmEngine> llm,
                        std::function<bool()> llmIsReady, DictationCollaborators collaborators = {});
    ~DictationController() override;

    // Main thread: wires the collaborators and registers the hotkey.
    void start(HotkeyKey key);
    // False when the new key could not be registered.
    bool updateHotkey(HotkeyKey key);
    // The hotkey monitor's reports, on the main thread.
    void handlePress();
    void handleRelease();
    void cancel();
    // The core's state reports, on the pipeline queue.
    void onState(const velto_core::SessionState& state) override;

    // The untrimmed name when it has any non-blank character.
    static std::string modeDisplayName(const std::string& name);
    // The clean-up instructions the current settings and mode give (the part
    // of the prompt that every dictation shares); none in raw mode.
    std::optional<std::string> cleanupInstructions() const;

    // Collaborators.
    const std::unique_ptr<AudioCapture> audio;
    const std::unique_ptr<HotkeyMonitor> hotkey;
    const std::shared_ptr<TextInserter> inserter;
    const std::unique_ptr<AppContext> appContext;
    const std::shared_ptr<NoopLlmEngine> noop = std::make_shared<NoopLlmEngine>();
    const std::shared_ptr<ParakeetSttEngine> stt;
    const std::shared_ptr<velto_core::LlmEngine> llm;
    const std::function<bool()> llmIsReady;
    velto_core::Session session;
    const std::shared_ptr<DispatchQueue> workQueue;

    // Providers; autoPasteProvider is called on the pipeline thread.
    std::function<velto_core::Settings()> settingsProvider = [] { return velto_core::defaultSettings(); };
    std::function<std::vector<velto_core::DictionaryEntry>()> dictionaryProvider = [] {
        return std::vector<velto_core::DictionaryEntry>();
    };
    std::function<std::vector<velto_core::SnippetEntry>()> snippetsProvider = [] {
        return std::vector<velto_core::SnippetEntry>();
    };
    std::function<std::vector<AppModeOverride>()> appModeOverridesProvider = [] {
        return std::vector<AppModeOverride>();
    };
    std::function<std::vector<CustomMode>()> customModesProvider = [] { return std::vector<CustomMode>(); };
    std::function<std::optional<std::string>()> quickModeIdProvider = [] { return std::optional<std::string>(); };
    std::function<bool()> toggleModeProvider = [] { return false; };
    std::function<bool()> soundCuesProvider = [] { return true; };
    std::function<bool()> autoPasteProvider = [] { return true; };
    // The text of the speech model's last load when it failed; nothing while it loads.
    std::function<std::optional<std::string>()> sttFailureProvider = [] { return std::optional<std::string>(); };

    // Handlers, all called on the main thread.
    std::function<void(const std::optional<std::string>&)> activeModeHandler;
    // The text was only copied; `key` pastes it in the target.
    std::function<void(PasteKey key)> copyOnlyHandler;
    // Once the paste is settled: after the target fetched the text, or after
    // copyOnlyHandler when it never did.
    std::function<void(const DictationOutcome&)> completionHandler;
    std::function<void(const velto_core::SessionState&)> stateHandler;
    std::function<void(float)> levelHandler;
    std::function<void(const std::string&)> statusHandler;
    std::function<void(const std::string&)> partialHandler;
    // A status text the user must also see without opening the panel: the
    // press found no speech model or no microphone. Once per press, after the status.
    std::function<void(const std::string&)> alertHandler;

    // State, main thread only.
    bool isRecording = false;
    std::optional<velto_core::ResolvedMode> activeMode;
    // The application of the dictation being inserted (main thread).
    std::string targetBundleId;
    std::shared_ptr<PartialTranscriber> partial;
    bool previewDisabled = false;  // never cleared

private:
    struct Run {
        std::shared_ptr<velto_core::Pipeline> pipeline;
        std::vector<float> samples;
        std::shared_ptr<CapturingSttEngine> sttCapture;
        std::shared_ptr<CapturingTextOutput> outputCapture;
        double audioSeconds = 0;
        FrontmostApp app;
    };

    void begin();
    void stop();
    void runPipeline(const Run& run);
    void stopPreview();
    velto_core::ResolvedMode resolveMode() const;
    // Any thread; in order per posting thread.
    void postStatus(const std::string& text);
    // A press that cannot record: the status, then the same text as an alert.
    void refuse(const std::string& text);
    void report(const Run& run, std::string cleaned, bool inserted);
    // Runs the job on the main thread later, while the controller lives.
    void onMain(std::function<void(DictationController&)> job);

    std::function<std::shared_ptr<DispatchQueue>()> makePreviewQueue_;
    MicrophoneStatusProvider microphoneStatus_;
    std::function<void(bool)> playCue_;
};

}  // namespace velto::engine
