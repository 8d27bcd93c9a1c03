#include "fakes.h"
#include "shell/status_line.h"

#include <algorithm>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;
using engine::HotkeyKey;
using engine::ModelLoadError;
using engine::ModelPhase;
using engine::ModelProgress;

namespace {

ModelProgress at(ModelPhase phase) {
    ModelProgress p;
    p.phase = phase;
    return p;
}

QString recommendedLlm(velto_core::HardwareTier tier) {
    return QString::fromStdString(velto_core::recommendModels(tier).llm.id);
}

int indexOf(const Log& log, const std::string& entry) {
    auto it = std::find(log.begin(), log.end(), entry);
    return it == log.end() ? -1 : int(it - log.begin());
}

}  // namespace

TEST(StatusLine, IdleTextFollowsTheFirstMatchingRow) {
    const auto ready = at(ModelPhase::ready());
    const auto failed = [](ModelLoadError e) { return at(ModelPhase::failed(e)); };
    struct Case {
        ModelProgress stt, llm;
        std::optional<ModelProgress> sw;
        HotkeyKey key;
        QString text;
    } cases[] = {
        {at(ModelPhase::idle()), ready, std::nullopt, HotkeyKey::rightCommand, "Loading models…"},
        {at(ModelPhase::downloading()), failed(ModelLoadError::offline()), std::nullopt, HotkeyKey::rightCommand,
         "Loading models…"},
        {failed(ModelLoadError::diskFull(5)), ready, std::nullopt, HotkeyKey::rightCommand,
         "Speech model failed: Not enough disk space"},
        {failed(ModelLoadError::unknown("<b>boom</b>")), ready, std::nullopt, HotkeyKey::rightCommand,
         "Speech model failed: Something went wrong"},
        {ready, ready, at(ModelPhase::preparing()), HotkeyKey::rightCommand,
         "Ready — downloading the new cleanup model in the background."},
        {ready, ready, failed(ModelLoadError::offline()), HotkeyKey::leftOption, "Ready — Left Alt to dictate."},
        {ready, ready, std::nullopt, HotkeyKey::rightCommand, "Ready — Right Super to dictate."},
        {ready, ready, at(ModelPhase::ready()), HotkeyKey::controlOptionD, "Ready — Ctrl Alt D to dictate."},
        {ready, at(ModelPhase::idle()), at(ModelPhase::downloading()), HotkeyKey::rightCommand,
         "Ready (cleanup model loading…)"},
        {ready, failed(ModelLoadError::rateLimited()), std::nullopt, HotkeyKey::rightCommand,
         "Ready — cleanup unavailable (hugging face is rate-limiting us)."},
        {ready, failed(ModelLoadError::corruptArtifact()), std::nullopt, HotkeyKey::rightCommand,
         "Ready — cleanup unavailable (the download was damaged)."},
    };
    for (const Case& c : cases) EXPECT_EQ(idleStatusText(c.stt, c.llm, c.sw, c.key), c.text) << c.text.toStdString();
}

TEST(StatusLine, ReasonsHideThePayload) {
    EXPECT_EQ(loadErrorReason(ModelLoadError::diskFull(123)), "Not enough disk space");
    EXPECT_EQ(loadErrorReason(ModelLoadError::unknown("secret detail")), "Something went wrong");
    EXPECT_EQ(loadErrorReason(ModelLoadError::cancelled()), "Cancelled");
    EXPECT_EQ(loadErrorReason(ModelLoadError::offline()), "You're offline");
}

struct AppModelTest : UiTest {
    Harness h;
    std::unique_ptr<AppModel> model;

    // Stores the settings a previous run left, then starts.
    void launch(bool onboardingComplete, const QString& llmId, TierChoice tier = TierChoice::medium) {
        {
            SettingsStore previous(h.defaults, h.memory);
            previous.setSelectedTier(tier);
            previous.setLlmModelId(llmId);
            previous.setOnboardingComplete(onboardingComplete);
        }
        h.log.clear();
        model = std::make_unique<AppModel>(h.services());
    }
};

TEST_F(AppModelTest, BuildsInOrderAndQueuesOnboardingForLater) {
    launch(false, recommendedLlm(velto_core::HardwareTier::ram16));
    EXPECT_EQ(model->status(), "Loading models…");
    // The settings store reads the memory for its defaults; AppModel keeps its own reading.
    const Log expected = {"physicalMemory",
                          "updater",
                          "onboarding",
                          "physicalMemory",
                          "manager " + recommendedLlm(velto_core::HardwareTier::ram16).toStdString(),
                          "controller",
                          "start wired",
                          "loadStt",
                          "statusItem"};
    EXPECT_EQ(h.log, expected);
    EXPECT_EQ(h.manager->expectedSttBytes, std::int64_t(model->recommendation().stt.approxSizeMb) * 1'000'000);
    EXPECT_EQ(h.manager->expectedLlmBytes, std::int64_t(model->recommendation().llm.approxSizeMb) * 1'000'000);

    QCoreApplication::processEvents();
    ASSERT_EQ(h.log.back(), "onboarding.show");
    EXPECT_EQ(indexOf(h.log, "loadLlm"), -1);

    h.onboarding->finish();
    EXPECT_TRUE(model->settingsStore().onboardingComplete());
    EXPECT_NE(h.defaults.docs[kSettingsKey].indexOf("\"onboardingComplete\":true"), -1);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "loadStt"), 2);
    EXPECT_NE(indexOf(h.log, "loadLlm"), -1);
}

TEST_F(AppModelTest, OnboardingFinishedLoadsNothingWhenAllModelsAreReady) {
    launch(false, recommendedLlm(velto_core::HardwareTier::ram16));
    h.manager->allReady = true;
    const auto before = h.log.size();
    model->onboardingFinished();
    EXPECT_EQ(h.log.size(), before);
    EXPECT_TRUE(model->settingsStore().onboardingComplete());
}

TEST_F(AppModelTest, CompleteOnboardingLoadsTheStoredModelThenSwitches) {
    struct Case {
        QString stored;
        bool switches;
    } cases[] = {{"mlx-community/some-older-model", true}, {recommendedLlm(velto_core::HardwareTier::ram16), false}};
    for (const Case& c : cases) {
        launch(true, c.stored);
        const int load = indexOf(h.log, "loadLlm");
        const int sw = indexOf(h.log, "switchLlm " + recommendedLlm(velto_core::HardwareTier::ram16).toStdString());
        EXPECT_LT(indexOf(h.log, "loadStt"), load);
        ASSERT_NE(load, -1);
        if (c.switches) EXPECT_GT(sw, load);
        else EXPECT_EQ(sw, -1);
        QCoreApplication::processEvents();
        EXPECT_EQ(indexOf(h.log, "onboarding.show"), -1);
    }
}

TEST_F(AppModelTest, RefusedHotkeyShowsItsTextOnALaterTurn) {
    h.refuseHotkey = true;
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    EXPECT_EQ(model->status(), "Loading models…");
    QCoreApplication::processEvents();
    EXPECT_EQ(model->status(), "Another app is using this hotkey — choose another one in Settings.");
    EXPECT_TRUE(model->hotkeyRefused()) << "the windows hide the hints that name the key";
}

TEST_F(AppModelTest, SettingsSubscriptions) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    const auto stt = h.manager->expectedSttBytes, llm = h.manager->expectedLlmBytes;
    auto count = [&](const std::string& prefix) {
        return std::count_if(h.log.begin(), h.log.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    };
    h.log.clear();
    auto& s = model->settingsStore();
    s.setHotkeyKey(s.hotkeyKey());
    s.setHotkeyKey(s.hotkeyKey());
    EXPECT_EQ(count("updateHotkey"), 2);

    s.setSelectedTier(TierChoice::high);
    h.manager->switching = engine::ModelProgress{};  // the manager's switch towards it runs
    s.setSelectedTier(TierChoice::high);
    EXPECT_EQ(count("switchLlm"), 1);
    EXPECT_EQ(h.log.back(), "switchLlm " + recommendedLlm(velto_core::HardwareTier::ram32Plus).toStdString());
    // Cancelled (the model in use is still the medium one): the same tier starts it again.
    h.manager->switching.reset();
    s.setSelectedTier(TierChoice::high);
    EXPECT_EQ(count("switchLlm"), 2);
    EXPECT_EQ(h.log.back(), "switchLlm " + recommendedLlm(velto_core::HardwareTier::ram32Plus).toStdString());
    EXPECT_EQ(model->recommendation().tier, velto_core::HardwareTier::ram32Plus);
    EXPECT_EQ(h.manager->expectedSttBytes, stt);
    EXPECT_EQ(h.manager->expectedLlmBytes, llm);

    h.manager->onLlmActiveChanged("mlx-community/other");
    EXPECT_EQ(s.llmModelId(), "mlx-community/other");
}

// The clean-up prompt is built from every term and snippet: a burst of
// edits (a word typed into a list) warms it once, after the edits pause.
TEST_F(AppModelTest, TheCleanupIsWarmedOnceTheEditsPause) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    EXPECT_EQ(h.controller->warms, 1) << "at launch";
    auto& s = model->settingsStore();
    const QString typed = QStringLiteral("Kubernetes");
    for (qsizetype i = 1; i <= typed.size(); ++i) {
        s.setDictionary({{QUuid::createUuid(), typed.first(i), QString()}});
        h.scheduler.advance(AppModel::warmCleanupPause / 2);
    }
    EXPECT_EQ(h.controller->warms, 1) << "warmed while the edits went on";
    h.scheduler.advance(AppModel::warmCleanupPause / 2);
    EXPECT_EQ(h.controller->warms, 2);
    h.scheduler.advance(AppModel::warmCleanupPause * 10);
    EXPECT_EQ(h.controller->warms, 2);
    s.setRawMode(true);
    h.scheduler.advance(AppModel::warmCleanupPause);
    EXPECT_EQ(h.controller->warms, 3);
}

TEST_F(AppModelTest, RetentionChangePrunesTheHistory) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    model->settingsStore().setHistoryRetention(HistoryRetention::unlimited);
    model->recordOutcome({"hello there", "Hello there.", 2, true, "app.x", "X"});
    h.scheduler.stepWallClock(std::chrono::hours(24 * 10));
    model->settingsStore().setHistoryRetention(HistoryRetention::days7);
    EXPECT_TRUE(model->historyStore().entries().empty());
}

TEST_F(AppModelTest, HandlersAndTheIdleOnlyStatus) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    auto& c = *h.controller;
    c.levelHandler(1.7f);
    EXPECT_FLOAT_EQ(model->level(), 1.7f);
    EXPECT_DOUBLE_EQ(model->hudModel().level(), 1.0);

    h.manager->stt = at(ModelPhase::ready());
    h.manager->llm = at(ModelPhase::ready());
    h.manager->switching = at(ModelPhase::downloading());
    h.manager->publish();
    EXPECT_EQ(model->status(), "Ready — downloading the new cleanup model in the background.");

    for (auto state : {velto_core::SessionState::recording(), velto_core::SessionState::error("x"),
                       velto_core::SessionState::cancelled()}) {
        c.stateHandler(state);
        h.manager->switching.reset();
        h.manager->publish();
        EXPECT_EQ(model->status(), "Ready — downloading the new cleanup model in the background.");
    }
    c.stateHandler(velto_core::SessionState::idle());
    EXPECT_EQ(model->status(), "Ready — downloading the new cleanup model in the background.");
    h.manager->publish();
    EXPECT_EQ(model->status(), "Ready — Right Super to dictate.");

    c.statusHandler("Nothing heard — try again.");
    EXPECT_EQ(model->status(), "Nothing heard — try again.");
    c.activeModeHandler(QStringLiteral("Casual"));
    EXPECT_EQ(model->hudModel().modeName(), QStringLiteral("Casual"));
}

TEST_F(AppModelTest, RecordOutcomeTable) {
    struct Case {
        bool inserted, history;
        QString raw, cleaned;
        int sessions, flashes;
        std::optional<std::int64_t> hudWords;
        std::size_t entries;
    } cases[] = {
        {true, true, "um hello there", "Hello there.", 1, 1, 2, 1},
        {true, false, "hello", "Hello.", 1, 1, 1, 0},
        {false, true, "hello", "Hello.", 0, 0, std::nullopt, 1},
        {false, false, "hello", "Hello.", 0, 0, std::nullopt, 0},
        {true, true, "um", "", 1, 1, 0, 1},
        {true, true, "", "", 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        h.defaults.docs.clear();
        h.log.clear();
        launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
        model->settingsStore().setHistoryEnabled(c.history);
        model->recordOutcome(
            {c.raw.toStdString(), c.cleaned.toStdString(), 3, c.inserted, "org.gnome.TextEditor", "Text Editor"});
        const std::string what = c.raw.toStdString() + "|" + c.cleaned.toStdString();
        EXPECT_EQ(model->statsStore().lifetime().sessions, c.sessions) << what;
        EXPECT_EQ(h.statusItem->flashes, c.flashes) << what;
        if (c.hudWords) EXPECT_EQ(model->hudModel().display(), HUDDisplay::inserted(*c.hudWords)) << what;
        else EXPECT_EQ(model->hudModel().display(), HUDDisplay::hidden()) << what;
        ASSERT_EQ(model->historyStore().entries().size(), c.entries) << what;
        if (c.entries) {
            const auto& e = model->historyStore().entries().front();
            EXPECT_EQ(e.inserted, c.inserted);
            EXPECT_EQ(e.appName, "Text Editor");
            EXPECT_EQ(e.cleaned, c.cleaned);
            EXPECT_DOUBLE_EQ(
                e.date,
                referenceSeconds(QDateTime::fromMSecsSinceEpoch(engine::toMSecsSinceEpoch(h.scheduler.wallNow()))));
        }
    }
}

TEST_F(AppModelTest, CopyOnlyOutcomeCountsButDoesNotClaimAPaste) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    h.controller->stateHandler(velto_core::SessionState::recording());
    h.controller->stateHandler(velto_core::SessionState::inserting());
    h.controller->copyOnlyHandler(engine::PasteKey::ctrlV);
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::message("Copied — press Ctrl+V to insert."));
    model->recordOutcome({"hello", "Hello.", 1, true, {}, {}});
    EXPECT_EQ(model->statsStore().lifetime().words, 1);
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::message("Copied — press Ctrl+V to insert."));

    // The next dictation is pasted normally.
    h.controller->stateHandler(velto_core::SessionState::recording());
    model->recordOutcome({"two words", "Two words.", 1, true, {}, {}});
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::inserted(2));
}

// A terminal's paste shows no undo hint; one its target never fetched says
// so after the count, with the terminal's key, unless the next recording has
// begun.
TEST_F(AppModelTest, ATerminalPasteHasNoUndoHintAndAnUnfetchedOneIsCopied) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    auto& c = *h.controller;
    c.stateHandler(velto_core::SessionState::recording());
    c.stateHandler(velto_core::SessionState::idle());
    model->recordOutcome({"ls", "ls", 1, true, "Zutty", "Zutty", true});
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::inserted(1, false));
    c.copyOnlyHandler(engine::PasteKey::ctrlShiftV);
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::message("Copied — press Ctrl+Shift+V to insert."));

    c.stateHandler(velto_core::SessionState::recording());
    c.copyOnlyHandler(engine::PasteKey::ctrlV);
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::recording());
    c.stateHandler(velto_core::SessionState::idle());
    model->recordOutcome({"hello", "Hello.", 1, true, "Firefox", "Firefox", false});
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::inserted(1, true));
}

TEST_F(AppModelTest, SavesThatFailAreShownOnTheHud) {
    // A history folder that cannot be made: a file stands in its way.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    h.historyFolder = dir.filePath(QStringLiteral("blocker/app.velto.Velto"));
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    model->settingsStore().setHistoryEnabled(true);
    model->recordOutcome({"hello", "Hello.", 1, true, {}, {}});
    model->historyStore().flush();  // written on the store's own thread
    EXPECT_EQ(model->hudModel().display(),
              HUDDisplay::message("The history could not be saved: its folder could not be created"));

    h.defaults.failWrites(QStringLiteral("The settings could not be saved: No space left on device"));
    EXPECT_EQ(model->hudModel().display(),
              HUDDisplay::message("The settings could not be saved: No space left on device"));
}

TEST_F(AppModelTest, TheIdleLineFollowsAHotkeyChangeAtOnce) {
    const auto ready = at(ModelPhase::ready());
    const ModelProgress failed = at(ModelPhase::failed(ModelLoadError::diskFull(5)));
    using State = velto_core::SessionState;
    struct Case {
        ModelProgress stt;
        State state;
        std::function<void(SettingsStore&)> change;
        QString line;
    } cases[] = {
        {ready, State::idle(), [](SettingsStore& s) { s.setHotkeyKey(HotkeyKey::rightControl); },
         "Ready — Right Ctrl to dictate."},
        {ready, State::idle(), [](SettingsStore& s) { s.setHotkeyToggle(true); }, "Ready — Right Super to dictate."},
        {failed, State::idle(), [](SettingsStore& s) { s.setHotkeyKey(HotkeyKey::rightControl); },
         "Speech model failed: Not enough disk space"},
        // A change during a dictation leaves the line to the dictation.
        {ready, State::recording(), [](SettingsStore& s) { s.setHotkeyKey(HotkeyKey::rightControl); },
         "Nothing heard — try again."},
    };
    for (const Case& c : cases) {
        launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
        h.manager->stt = c.stt;
        h.manager->llm = at(ModelPhase::ready());
        h.manager->publish();
        h.controller->stateHandler(c.state);
        h.controller->statusHandler("Nothing heard — try again.");
        c.change(model->settingsStore());
        EXPECT_EQ(model->status(), c.line);
        h.defaults.docs.clear();
    }
}

// A press that could not record leaves its text on the line; the next
// recording, or a dictation that was inserted, brings the idle line back.
// What a dictation itself says (nothing heard, a failure, a cancel) stays.
TEST_F(AppModelTest, TheIdleLineReturnsOnceARecordingStartsOrADictationIsInserted) {
    using State = velto_core::SessionState;
    const DictationOutcome inserted{"two hundred words", "Two hundred words.", 3, true, {}, {}};
    const DictationOutcome silence{"um", "", 1, false, {}, {}};
    struct Case {
        const char* what;
        ModelPhase llm;
        std::function<void(DictationControllerApi&)> dictation;
        QString line;
    } cases[] = {
        {"a recording starts", ModelPhase::ready(),
         [](DictationControllerApi& c) { c.stateHandler(State::recording()); }, "Ready — Right Super to dictate."},
        {"a dictation is inserted", ModelPhase::ready(),
         [&](DictationControllerApi& c) {
             c.stateHandler(State::recording());
             c.statusHandler("No microphone available.");  // a late text of the refused press
             c.stateHandler(State::transcribing());
             c.stateHandler(State::idle());
             c.completionHandler(inserted);
         },
         "Ready — Right Super to dictate."},
        {"inserted raw while the cleanup model loads", ModelPhase::downloading(),
         [&](DictationControllerApi& c) {
             c.stateHandler(State::recording());
             c.statusHandler("Cleanup model still loading — pasting raw text.");
             c.stateHandler(State::idle());
             c.completionHandler(inserted);
         },
         "Ready (cleanup model loading…)"},
        {"nothing heard", ModelPhase::ready(),
         [&](DictationControllerApi& c) {
             c.stateHandler(State::recording());
             c.stateHandler(State::idle());
             c.statusHandler("Nothing heard — try again.");
             c.completionHandler(silence);
         },
         "Nothing heard — try again."},
        {"a failed dictation", ModelPhase::ready(),
         [&](DictationControllerApi& c) {
             c.stateHandler(State::recording());
             c.stateHandler(State::error("text insertion failed: no window"));
             c.statusHandler("Dictation failed: text insertion failed: no window");
             c.stateHandler(State::idle());
             c.completionHandler({"hello", "Hello.", 1, false, {}, {}});
         },
         "Dictation failed: text insertion failed: no window"},
        {"a cancel", ModelPhase::ready(),
         [](DictationControllerApi& c) {
             c.stateHandler(State::recording());
             c.stateHandler(State::idle());
             c.statusHandler("Cancelled.");
         },
         "Cancelled."},
        {"another refused press", ModelPhase::ready(),
         [](DictationControllerApi& c) { c.statusHandler("Speech model is still loading…"); },
         "Speech model is still loading…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
        h.manager->stt = at(ModelPhase::ready());
        h.manager->llm = at(c.llm);
        h.manager->publish();
        h.controller->statusHandler("No microphone available.");
        ASSERT_EQ(model->status(), "No microphone available.");
        c.dictation(*h.controller);
        EXPECT_EQ(model->status(), c.line);
        h.defaults.docs.clear();
    }
}

TEST_F(AppModelTest, TheControllerIsGivenTheSpeechModelsFailureText) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    struct Case {
        ModelProgress stt;
        std::optional<QString> text;
    } cases[] = {
        {at(ModelPhase::downloading()), std::nullopt},
        {at(ModelPhase::failed(
             ModelLoadError::unknown("Could not make the folder /d private: Read-only file system."))),
         "Speech model failed: Something went wrong"},
        {at(ModelPhase::failed(ModelLoadError::diskFull(5))), "Speech model failed: Not enough disk space"},
        {at(ModelPhase::ready()), std::nullopt},
    };
    for (const Case& c : cases) {
        h.manager->stt = c.stt;
        h.manager->publish();
        // The controller posts this instead of "still loading"; it is the idle line's own text.
        EXPECT_EQ(h.controller->sttFailureProvider(), c.text);
        if (c.text) {
            EXPECT_EQ(model->status(), *c.text);
        }
    }
}

TEST_F(AppModelTest, APressWithoutAMicrophoneShowsItOnTheHudEachTime) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    for (int press = 0; press < 2; ++press) {
        h.controller->statusHandler("No microphone available.");
        h.controller->alertHandler("No microphone available.");
        EXPECT_EQ(model->status(), "No microphone available.");
        EXPECT_EQ(model->hudModel().display(), HUDDisplay::message("No microphone available."));
        h.scheduler.advance(HUDController::messageDuration);
        EXPECT_EQ(model->hudModel().display(), HUDDisplay::hidden());
    }
}

TEST_F(AppModelTest, UnreadableDocumentsAreSaidOnceOnTheHudAtLaunch) {
    const std::string settingsText =
        "Velto's settings could not be read and were reset; the old ones are kept beside them.";
    const std::string historyText =
        "The transcript history could not be read; it was kept aside as history.v1.json.corrupt.";
    struct Case {
        bool settingsUnreadable, historyUnreadable;
        std::vector<std::string> shown;  // one message after the other
    } cases[] = {
        {false, false, {}},
        {true, false, {settingsText}},
        {false, true, {historyText}},
        {true, true, {settingsText, historyText}},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        h.historyFolder = folder.path();
        QFile history(folder.filePath("history.v1.json"));
        ASSERT_TRUE(history.open(QIODevice::WriteOnly));
        history.write(c.historyUnreadable ? QByteArray("[{\"id\": ") : TranscriptHistoryStore::encode({}));
        history.close();
        h.defaults.docs.clear();
        if (c.settingsUnreadable) h.defaults.docs[kSettingsKey] = "{\"hotkeyKey\": 7";
        model = std::make_unique<AppModel>(h.services());

        std::vector<std::string> shown;
        for (int turn = 0; turn < 3; ++turn) {
            const HUDDisplay display = model->hudModel().display();
            if (display.kind() == HUDDisplay::Kind::message) shown.push_back(display.text().toStdString());
            h.scheduler.advance(HUDController::messageDuration);
        }
        EXPECT_EQ(shown, c.shown) << c.settingsUnreadable << c.historyUnreadable;
        EXPECT_EQ(model->hudModel().display(), HUDDisplay::hidden());
        model.reset();
    }
}

// Settings that exist but cannot be read (a file left root's by one sudo
// run): said once at launch with the path and the reason, nothing written
// over them, and no onboarding as if this were a first run.
TEST_F(AppModelTest, AnUnreadableSettingsFileIsSaidOnceAndBringsNoOnboarding) {
    h.defaults.unreadable = QStringLiteral("/home/u/.config/velto/Velto.conf: Permission denied");
    model = std::make_unique<AppModel>(h.services());
    QCoreApplication::processEvents();
    EXPECT_EQ(model->hudModel().display(),
              HUDDisplay::message("Velto's settings could not be read (/home/u/.config/velto/Velto.conf: Permission "
                                  "denied). The file was left as it is."));
    EXPECT_EQ(indexOf(h.log, "onboarding.show"), -1);
    EXPECT_NE(indexOf(h.log, "loadLlm"), -1);
    EXPECT_EQ(h.defaults.writes, 0);
    for (int turn = 0; turn < 3; ++turn) h.scheduler.advance(HUDController::messageDuration);
    EXPECT_EQ(model->hudModel().display(), HUDDisplay::hidden());
}

// History is off by default, so no save ever sets the unreadable file aside:
// the launch itself must, or the message comes back at every start.
TEST_F(AppModelTest, AnUnreadableHistoryIsSetAsideAndSaidOnlyAtTheFirstLaunch) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    h.historyFolder = folder.path();
    const QByteArray unreadable("[{\"id\": ");
    QFile history(folder.filePath("history.v1.json"));
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    history.write(unreadable);
    history.close();

    std::vector<std::string> shown;
    for (int launchCount = 0; launchCount < 2; ++launchCount) {
        model = std::make_unique<AppModel>(h.services());
        ASSERT_FALSE(model->settingsStore().historyEnabled());
        const HUDDisplay display = model->hudModel().display();
        if (display.kind() == HUDDisplay::Kind::message) shown.push_back(display.text().toStdString());
        h.scheduler.advance(HUDController::messageDuration);
        model->historyStore().flush();
        model.reset();
    }
    EXPECT_EQ(shown, std::vector<std::string>{
                         "The transcript history could not be read; it was kept aside as history.v1.json.corrupt."});
    EXPECT_FALSE(QFile::exists(folder.filePath("history.v1.json")));
    QFile kept(folder.filePath("history.v1.json.corrupt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), unreadable);
}

TEST_F(AppModelTest, QuitCancelsTheDownloads) {
    launch(true, recommendedLlm(velto_core::HardwareTier::ram16));
    model->prepareForQuit();
    EXPECT_EQ(h.log.back(), "cancelAll");
}

namespace velto::ui {
namespace {

// A press found no microphone (no sound server yet, or one restarting): the
// panel's line says so until the server is back, then within a second the
// idle line returns, without another press.
TEST_F(AppModelTest, TheNoMicrophoneLineGoesOnceTheMicrophoneIsBack) {
    using platform::audio::MicrophoneStatus;
    for (const char* refusal :
         {"No microphone available.", "Couldn't start audio: The microphone could not be opened (no sound server)."}) {
        SCOPED_TRACE(refusal);
        MicrophoneStatus microphone = MicrophoneStatus::notDetermined;
        AppServices services = h.services();
        services.microphoneStatus = [&microphone] { return microphone; };
        model = std::make_unique<AppModel>(std::move(services));
        h.manager->stt = h.manager->llm = at(ModelPhase::ready());
        h.manager->publish();
        const QString idle = model->status();
        h.controller->statusHandler(QString::fromUtf8(refusal));
        ASSERT_EQ(model->status(), QString::fromUtf8(refusal));
        h.scheduler.advance(std::chrono::seconds(5));
        EXPECT_EQ(model->status(), QString::fromUtf8(refusal)) << "still no microphone";
        microphone = MicrophoneStatus::authorized;
        h.scheduler.advance(std::chrono::seconds(1));
        EXPECT_EQ(model->status(), idle);
        model.reset();
    }
}

}  // namespace
}  // namespace velto::ui
