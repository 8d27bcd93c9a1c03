#include "velto/dictation/dictation_controller.h"

#include "velto/engine/sound_cues.h"

#include <QCoreApplication>
#include <QString>

#include <exception>
#include <utility>

namespace velto::engine {

namespace {

using velto_core::SessionEvent;
using velto_core::SessionState;

// The text a user reads for a failure: the core's errors give their own
// description.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const velto_core::EngineError& e) {
        return e.errorDescription();
    } catch (const velto_core::SessionError& e) {
        return e.errorDescription();
    } catch (const velto_core::CoreBindingError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void applyIgnoringRefusal(velto_core::Session& session, const SessionEvent& event) {
    try {
        session.apply(event);
    } catch (const velto_core::SessionError&) {}
}

void playSystemCue(bool start) {
    auto& cues = SoundCues::shared();
    SoundCues::play(start ? cues.start() : cues.stop());
}

}  // namespace

std::string CapturingSttEngine::transcribe(const std::vector<float>& samples) {
    std::string text = wrapped->transcribe(samples);
    std::lock_guard guard(lock);
    _lastTranscript = text;
    return text;
}

std::optional<std::string> CapturingSttEngine::lastTranscript() const {
    std::lock_guard guard(lock);
    return _lastTranscript;
}

void CapturingTextOutput::insert(const std::string& text) {
    {
        std::lock_guard guard(lock);
        _lastText = text;
    }
    wrapped->insert(text);
}

std::optional<std::string> CapturingTextOutput::lastText() const {
    std::lock_guard guard(lock);
    return _lastText;
}

DictationController::DictationController(std::shared_ptr<ParakeetSttEngine> stt,
                                         std::shared_ptr<velto_core::LlmEngine> llm, std::function<bool()> llmIsReady,
                                         DictationCollaborators c)
    : audio(c.audio ? std::move(c.audio) : std::make_unique<AudioCapture>()),
      hotkey(c.hotkey ? std::move(c.hotkey) : std::make_unique<HotkeyMonitor>()),
      inserter(c.inserter ? std::move(c.inserter) : std::make_shared<TextInserter>()),
      appContext(c.appContext ? std::move(c.appContext) : std::make_unique<AppContext>()),
      stt(std::move(stt)),
      llm(std::move(llm)),
      llmIsReady(std::move(llmIsReady)),
      workQueue(c.workQueue ? std::move(c.workQueue) : std::make_shared<SerialQueue>(pipelineLabel)),
      makePreviewQueue_(c.makePreviewQueue ? std::move(c.makePreviewQueue)
                                           : [] { return std::make_shared<SerialQueue>(partialLabel); }),
      microphoneStatus_(c.microphoneStatus ? std::move(c.microphoneStatus)
                                           : MicrophoneStatusProvider(platform::audio::microphoneStatus)),
      playCue_(c.playCue ? std::move(c.playCue) : std::function<void(bool)>(playSystemCue)) {}

// Nothing to join: the work queue detaches, and a running pipeline holds the
// controller until it ends.
DictationController::~DictationController() { stopPreview(); }

void DictationController::onMain(std::function<void(DictationController&)> job) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [weak = weak_from_this(), job = std::move(job)] {
            if (auto self = weak.lock()) job(*self);
        },
        Qt::QueuedConnection);
}

void DictationController::postStatus(const std::string& text) {
    onMain([text](DictationController& c) {
        if (c.statusHandler) c.statusHandler(text);
    });
}

void DictationController::refuse(const std::string& text) {
    postStatus(text);
    onMain([text](DictationController& c) {
        if (c.alertHandler) c.alertHandler(text);
    });
}

void DictationController::start(HotkeyKey key) {
    const std::weak_ptr<DictationController> weak = weak_from_this();
    appContext->quickModeIdProvider = [weak] {
        auto self = weak.lock();
        return self ? self->quickModeIdProvider() : std::nullopt;
    };
    appContext->overridesProvider = [weak] {
        auto self = weak.lock();
        return self ? self->appModeOverridesProvider() : std::vector<AppModeOverride>();
    };
    appContext->customModesProvider = [weak] {
        auto self = weak.lock();
        return self ? self->customModesProvider() : std::vector<CustomMode>();
    };
    audio->onLevel = [weak](float level) {
        if (auto self = weak.lock())
            self->onMain([level](DictationController& c) {
                if (c.levelHandler) c.levelHandler(level);
            });
    };
    hotkey->setKey(key);
    hotkey->onPress = [weak] {
        if (auto self = weak.lock()) self->handlePress();
    };
    hotkey->onRelease = [weak] {
        if (auto self = weak.lock()) self->handleRelease();
    };
    hotkey->onEscape = [weak] {
        if (auto self = weak.lock()) self->cancel();
    };
    inserter->autoPaste = [weak] {
        auto self = weak.lock();
        return self ? self->autoPasteProvider() : true;
    };
    // Read on the main thread, where the stop that set it ran.
    inserter->targetApplication = [weak] {
        auto self = weak.lock();
        return self ? self->targetBundleId : std::string();
    };
    inserter->onCopyOnly = [weak](PasteKey key) {
        if (auto self = weak.lock())
            self->onMain([key](DictationController& c) {
                if (c.copyOnlyHandler) c.copyOnlyHandler(key);
            });
    };
    // X11 has no listen-access prompt to raise after the status.
    if (!hotkey->start()) postStatus(inputMonitoringMessage);
}

bool DictationController::updateHotkey(HotkeyKey key) { return hotkey->setKey(key); }

void DictationController::onState(const SessionState& state) {
    onMain([state](DictationController& c) {
        if (c.stateHandler) c.stateHandler(state);
    });
}

void DictationController::handlePress() {
    if (toggleModeProvider() && isRecording) stop();
    else begin();
}

void DictationController::handleRelease() {
    if (!toggleModeProvider()) stop();
}

std::string DictationController::modeDisplayName(const std::string& name) {
    return QString::fromStdString(name).trimmed().isEmpty() ? untitledModeName : name;
}

std::optional<std::string> DictationController::cleanupInstructions() const {
    const velto_core::Settings settings = settingsProvider();
    if (settings.rawMode) return std::nullopt;
    const velto_core::ResolvedMode mode = resolveMode();
    velto_core::Dictionary dictionary(dictionaryProvider());
    velto_core::Snippets snippets(snippetsProvider());
    const velto_core::PromptContext context(
        mode.tone, mode.instructions, dictionary.terms(), settings.language, settings.backtrackCorrection,
        snippets.triggers(), settings.voiceCommands && velto_core::voiceCommandsSupported(settings.language));
    return velto_core::buildCleanupPrompt("", context).system;
}

velto_core::ResolvedMode DictationController::resolveMode() const {
    const ModeInputs in = appContext->modeInputs();
    return velto_core::resolveMode(in.bundleId, in.quickModeId, in.overrides, in.customModes);
}

void DictationController::begin() {
    if (!session.isIdle() || isRecording) return;
    if (!stt->isLoaded()) {
        // A failed load is not progress: the press repeats its failure.
        refuse(sttFailureProvider().value_or(sttLoadingMessage));
        return;
    }
    if (const auto status = microphoneStatus_(); status != platform::audio::MicrophoneStatus::authorized) {
        refuse(microphoneMessage);
        if (status == platform::audio::MicrophoneStatus::notDetermined)
            requestMicrophoneAccess([](bool) {}, microphoneStatus_);
        return;
    }
    const bool cues = soundCuesProvider();
    if (cues) playCue_(true);
    try {
        audio->start();
    } catch (...) {
        if (cues) playCue_(false);
        refuse(audioFailedPrefix + describe(std::current_exception()));
        return;
    }
    applyIgnoringRefusal(session, SessionEvent::startRecording());
    isRecording = true;
    activeMode = resolveMode();
    std::optional<std::string> name;
    if (!settingsProvider().rawMode) name = modeDisplayName(activeMode->name);
    onMain([name](DictationController& c) {
        if (c.activeModeHandler) c.activeModeHandler(name);
    });
    if (!isModifierOnly(hotkey->key)) hotkey->carbonBackend->registerEscape();
    if (stateHandler) stateHandler(SessionState::recording());
    if (previewDisabled) return;

    const std::weak_ptr<DictationController> weak = weak_from_this();
    partial = std::make_shared<PartialTranscriber>(
        stt,
        [weak] {
            auto self = weak.lock();
            return self ? self->audio->snapshot() : std::vector<float>();
        },
        [weak](const std::string& text) {
            if (auto self = weak.lock())
                self->onMain([text](DictationController& c) {
                    if (c.isRecording && c.partialHandler) c.partialHandler(text);
                });
        },
        [weak] {
            if (auto self = weak.lock()) self->onMain([](DictationController& c) { c.previewDisabled = true; });
        },
        makePreviewQueue_());
    partial->start();
}

void DictationController::stopPreview() {
    if (!partial) return;
    partial->stop();
    partial.reset();
}

void DictationController::stop() {
    if (!isRecording) return;
    isRecording = false;
    if (!isModifierOnly(hotkey->key)) hotkey->carbonBackend->unregisterEscape();
    stopPreview();
    std::vector<float> samples = audio->stop();
    if (soundCuesProvider()) playCue_(false);

    velto_core::Settings settings = settingsProvider();
    const auto dictionary = dictionaryProvider();
    const auto snippets = snippetsProvider();
    const bool ready = llmIsReady();
    std::shared_ptr<velto_core::LlmEngine> engine = noop;
    if (!settings.rawMode) {
        if (ready) {
            engine = llm;
        } else {
            settings.rawMode = true;
            postStatus(cleanupLoadingMessage);
        }
    }

    Run run;
    run.audioSeconds = static_cast<double>(samples.size()) / AudioCapture::targetSampleRate;
    run.app = appContext->frontmostApp();
    targetBundleId = run.app.bundleId;
    run.sttCapture = std::make_shared<CapturingSttEngine>(stt);
    run.outputCapture = std::make_shared<CapturingTextOutput>(inserter);
    const velto_core::ResolvedMode mode = activeMode ? *activeMode : resolveMode();
    activeMode.reset();
    run.pipeline = std::make_shared<velto_core::Pipeline>(run.sttCapture, engine, run.outputCapture, mode, settings,
                                                          dictionary, snippets);
    run.samples = std::move(samples);
    workQueue->async([weak = weak_from_this(), run = std::move(run)] {
        if (auto self = weak.lock()) self->runPipeline(run);
    });
}

void DictationController::report(const Run& run, std::string cleaned, bool inserted) {
    DictationOutcome outcome{*run.sttCapture->lastTranscript(),
                             std::move(cleaned),
                             run.audioSeconds,
                             inserted,
                             run.app.bundleId,
                             run.app.name,
                             inserted && inserter->lastPasteUsedTerminalKey()};
    // Told once the target has fetched the text, so that "Inserted" never
    // comes before a copy-only notice; that notice hops the same way first.
    onMain([outcome = std::move(outcome)](DictationController& c) {
        c.inserter->whenSettled([weak = c.weak_from_this(), outcome] {
            if (auto self = weak.lock())
                self->onMain([outcome](DictationController& c) {
                    if (c.completionHandler) c.completionHandler(outcome);
                });
        });
    });
}

void DictationController::runPipeline(const Run& run) {
    std::string text;
    try {
        text = run.pipeline->run(run.samples, session, shared_from_this());
    } catch (...) {
        postStatus(failedPrefix + describe(std::current_exception()));
        applyIgnoringRefusal(session, SessionEvent::reset());
        onMain([](DictationController& c) {
            if (c.stateHandler) c.stateHandler(c.session.state());
        });
        if (const auto transcript = run.sttCapture->lastTranscript())
            report(run, run.outputCapture->lastText().value_or(*transcript), false);
        return;
    }
    if (text.empty()) postStatus(nothingHeardMessage);
    if (run.sttCapture->lastTranscript()) report(run, text, !text.empty());
}

void DictationController::cancel() {
    if (!isRecording) return;
    isRecording = false;
    activeMode.reset();
    if (!isModifierOnly(hotkey->key)) hotkey->carbonBackend->unregisterEscape();
    stopPreview();
    audio->stop();
    applyIgnoringRefusal(session, SessionEvent::cancel());
    applyIgnoringRefusal(session, SessionEvent::reset());
    if (stateHandler) stateHandler(SessionState::idle());
    postStatus(cancelledMessage);
}

}  // namespace velto::engine
