// The settings window's texts, word for word, pane by pane.
#include "fakes.h"
#include "texts_tier_picker.h"
#include "settings/settings_view.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <unicode/locid.h>
#include <unicode/timezone.h>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;
using Pane = SettingsView::Pane;

namespace {

struct SettingsTexts : UiTest {
    Harness h;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<Updater> updater;
    FakeModelsSource models{h.log};
    std::unique_ptr<SettingsView> view;

    void SetUp() override {
        UiTest::SetUp();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        model = std::make_unique<AppModel>(h.services());
        updater = std::make_unique<Updater>(std::make_unique<FakeFramework>(), h.scheduler);
    }
    void TearDown() override {
        view.reset();
        QCoreApplication::setApplicationVersion({});
    }
    SettingsView& open(Pane pane) {
        view = std::make_unique<SettingsView>(model->settingsStore(), model->historyStore(), *updater, models,
                                              h.scheduler);
        view->select(pane);
        view->show();
        // The storage list is scanned on a worker; its answer is posted back.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !models.storage().isScanning(); }, 10000));
        QCoreApplication::processEvents();
        return *view;
    }
    // The sidebar and its footer, then the pane.
    void expectPane(Pane pane, const TextTable& texts) {
        const TextTable sidebar = {
            {"sidebar", "General"},    {"sidebar", "Models"},   {"sidebar", "Hotkey"},
            {"sidebar", "Dictionary"}, {"sidebar", "Snippets"}, {"sidebar", "Modes"},
            {"sidebar", "History"},    {"sidebar", "Updates"},  {"versionFooter", "v1.4.0"},
        };
        expectTexts(open(pane), joined({sidebar, texts}));
    }
    SettingsStore& settings() { return model->settingsStore(); }
};

TextTable generalPane(const char* voiceCommandsHint) {
    return {
        {"detail", "Cleanup"},
        {"detail", "Tidy transcript"},
        {"tidyTranscriptRow", "Remove fillers and fix punctuation"},
        {"tidyTranscriptRow", "Runs a local model after transcription."},
        {"detail", "Self-corrections"},
        {"selfCorrectionsRow", "Keep only the fix when you correct yourself"},
        {"selfCorrectionsRow", "“…meet at 2, actually 3” keeps only the fix. Applies during cleanup."},
        {"detail", "Voice commands"},
        {"voiceCommandsRow", "“scratch that”, “new line”, spoken punctuation"},
        {"voiceCommandsRow", voiceCommandsHint},
        {"detail", "Text"},
        {"detail", "Insert by"},
        {"insertModePicker", "Paste automatically"},
        {"insertModePicker", "Copy only (press Ctrl+V yourself)"},
        {"detail", "Language"},
        {"languagePicker", "English"},
        {"languagePicker", "Spanish"},
        {"languagePicker", "French"},
        {"languagePicker", "German"},
        {"languagePicker", "Italian"},
        {"languagePicker", "Portuguese"},
        {"languagePicker", "Dutch"},
        {"languagePicker", "Swedish"},
        {"languagePicker", "Polish"},
        {"languagePicker", "Russian"},
        {"detail", "Behaviour"},
        {"detail", "Memory"},
        {"memoryRow", "Unload the cleanup model when idle"},
        {"detail", "Sound"},
        {"soundRow", "Play a sound when dictation starts and stops"},
    };
}

TEST_F(SettingsTexts, GeneralInEnglishAndInGerman) {
    expectPane(Pane::general, generalPane("Turn off to dictate these words literally."));
    settings().setLanguage("de");
    expectPane(Pane::general,
               generalPane("English dictation only — the command words collide with ordinary words in German."));
}

// The Models pane around the switch card and the storage list.
const TextTable modelsAccuracy = joined(
    {{{"modelsPane", "Accuracy"}},
     tierPickerTexts,
     {
         {"modelsPane",
          "Switching downloads the new model in the background — dictation keeps using the current one until it's "
          "ready. The speech model is the same on every size."},
     }});
const TextTable modelsActive = {
    {"modelsPane", "Active"},
    {"modelsPane", "Speech"},
    {"activeSpeech", "mlx-community/parakeet-tdt-0.6b-v3"},
    {"modelsPane", "Cleanup"},
    {"activeCleanup", "mlx-community/Qwen3-4B-4bit"},
    {"modelsPane", "Storage"},
};
TEST_F(SettingsTexts, ModelsWithoutAndWithASwitch) {
    auto pane = [&](const TextTable& card) {
        return joined({modelsAccuracy, card, modelsActive, {{"storageEmpty", "No models downloaded yet."}}});
    };
    expectPane(Pane::models, pane({}));

    engine::ModelProgress downloading;
    downloading.phase = engine::ModelPhase::downloading();
    downloading.completedBytes = 1'150'000'000;
    downloading.totalBytes = 4'500'000'000;
    downloading.phaseStartedAt = h.scheduler.wallNow();
    models.switching = ModelSwitch{"mlx-community/Qwen3-8B-4bit", downloading};
    expectPane(Pane::models, pane({
                                 {"switchHint", "Your current model keeps working until the new one is ready."},
                                 {"cancelSwitchButton", "Cancel"},
                                 {"switchProgress", "Switching to · Qwen3 8B (4-bit)"},
                                 {"switchProgress", "25%"},
                                 {"switchProgress", "1.15 GB of 4.5 GB · calculating…"},
                             }));
    models.switching->progress.phase = engine::ModelPhase::failed(engine::ModelLoadError::offline());
    expectPane(Pane::models,
               pane({
                   {"retryButton", "Retry"},
                   {"keepCurrentModelButton", "Keep Current Model"},
                   {"switchProgress", "Switching to · Qwen3 8B (4-bit)"},
                   {"switchProgress", "Failed"},
                   {"switchProgress", "Velto couldn't reach Hugging Face. Check your connection, then try again."},
               }));
}

TEST_F(SettingsTexts, StorageRowsAndTheDeleteQuestion) {
    using Kind = engine::DownloadedModel::Kind;
    models.setOnDisk(
        {{"mlx-community/parakeet-tdt-0.6b-v3", "Parakeet TDT v3 (0.6B)", Kind::speech, "/nowhere/s", 2'510'000'000},
         {"mlx-community/Qwen3-4B-4bit", "Qwen3 4B (4-bit)", Kind::cleanup, "/nowhere/m", 2'300'000'000},
         {"mlx-community/Qwen3-8B-4bit", "Qwen3 8B (4-bit)", Kind::cleanup, "/nowhere/h", 4'500'000'000}});
    expectPane(Pane::models, joined({modelsAccuracy,
                                     modelsActive,
                                     {
                                         {"name", "Parakeet TDT v3 (0.6B)"},
                                         {"caption", "Speech · 2.51 GB"},
                                         {"inUse", "In use"},
                                         {"name", "Qwen3 4B (4-bit)"},
                                         {"caption", "Cleanup · 2.3 GB"},
                                         {"inUse", "In use"},
                                         {"name", "Qwen3 8B (4-bit)"},
                                         {"caption", "Cleanup · 4.5 GB"},
                                         {"deleteButton", "Delete"},
                                     }}));

    SettingsView& v = *view;
    v.findChild<QWidget*>(QStringLiteral("storageRow-mlx-community/Qwen3-8B-4bit"))
        ->findChild<QPushButton*>(QStringLiteral("deleteButton"))
        ->click();
    auto* dialog = v.findChild<QMessageBox*>(QStringLiteral("deleteModelDialog"));
    ASSERT_NE(dialog, nullptr);
    expectTexts(*dialog,
                {
                    {"deleteModelDialog", "Delete Qwen3 8B (4-bit)?"},
                    {"deleteModelDialog", "Delete"},
                    {"deleteModelDialog", "Cancel"},
                    {"deleteModelDialog", "Frees 4.5 GB of disk space. Selecting its size again re-downloads it."},
                });
    dialog->reject();
}

TEST_F(SettingsTexts, Hotkey) {
    expectPane(Pane::hotkey, {
                                 {"detail", "Hotkey"},
                                 {"detail", "Hold to dictate"},
                                 {"hotkeyPicker", "Modifier keys (needs Input Monitoring)"},
                                 {"hotkeyPicker", "Right Super"},
                                 {"hotkeyPicker", "Left Super"},
                                 {"hotkeyPicker", "Right Alt"},
                                 {"hotkeyPicker", "Left Alt"},
                                 {"hotkeyPicker", "Right Ctrl"},
                                 {"hotkeyPicker", "Shortcuts (no permission needed)"},
                                 {"hotkeyPicker", "Ctrl Space"},
                                 {"hotkeyPicker", "Alt Space"},
                                 {"hotkeyPicker", "Ctrl Alt D"},
                                 {"detail", "Mode"},
                                 {"holdButton", "Hold"},
                                 {"toggleButton", "Toggle"},
                                 {"detail",
                                  "Hold records while the key is down. Toggle starts on the first tap and stops on "
                                  "the next. Press Escape to cancel a recording."},
                             });
}

TEST_F(SettingsTexts, DictionaryEmptyAndWithATerm) {
    const TextTable section = {
        {"detail", "Custom dictionary"},
        {"detail", "Words Velto should always spell this way. Names, products, jargon. Stored on this computer."},
        {"dictionaryTable", "Heard as"},
        {"dictionaryTable", "Write it"},
    };
    expectPane(Pane::dictionary, joined({section, {{"dictionaryCount", "0 entries"}}}));
    settings().setDictionary({{QUuid::createUuid(), QStringLiteral("Kubernetes"), QStringLiteral("koober netties")}});
    expectPane(Pane::dictionary, joined({section,
                                         {{"dictionaryTable", "koober netties"},
                                          {"dictionaryTable", "Kubernetes"},
                                          {"dictionaryCount", "1 entry"}}}));
}

TEST_F(SettingsTexts, SnippetsAndModes) {
    expectPane(Pane::snippets, {
                                   {"detail", "Snippets"},
                                   {"detail",
                                    "Speak a trigger phrase and Velto inserts the full text — line breaks included. "
                                    "Multi-word triggers are more reliable."},
                                   {"snippetsTable", "Trigger"},
                                   {"snippetsTable", "Expansion"},
                                   {"snippetsCount", "0 snippets"},
                                   {"detail", "Expansion"},
                                   {"detail", "Select a snippet above to edit its expansion."},
                               });
    expectPane(Pane::tone, {
                               {"detail", "Custom modes"},
                               {"detail",
                                "A mode is a name plus instructions that shape how Velto formats the cleaned-up "
                                "transcript. Your instructions are added to the cleanup prompt; the built-in "
                                "guardrails still apply."},
                               {"modesTable", "Name"},
                               {"modesTable", "Instructions"},
                               {"modesCount", "0 modes"},
                               {"detail", "Instructions"},
                               {"detail", "Select a mode above to edit its instructions."},
                               {"detail", "Per-app mode"},
                               {"detail",
                                "Assign a mode to specific apps by application id. Unlisted apps use sensible "
                                "defaults based on the app."},
                               {"appModesTable", "App id"},
                               {"appModesTable", "Mode"},
                               {"appModesCount", "0 assigned"},
                           });
}

TEST_F(SettingsTexts, HistoryAndItsConfirmation) {
    expectPane(Pane::history, {
                                  {"detail", "History"},
                                  {"detail",
                                   "History is stored only on this computer, in a plain file you control. Nothing is "
                                   "uploaded. Turning history off keeps existing entries; Clear History deletes them."},
                                  {"detail", "Keep history"},
                                  {"keepHistoryRow", "Save a local record of each dictation"},
                                  {"detail", "Retention"},
                                  {"retentionPicker", "7 days"},
                                  {"retentionPicker", "30 days"},
                                  {"retentionPicker", "90 days"},
                                  {"retentionPicker", "Forever"},
                                  {"openHistoryButton", "Open History…"},
                                  {"clearHistoryButton", "Clear History…"},
                              });
    TranscriptEntry entry;
    entry.id = QUuid::createUuid();
    entry.raw = entry.cleaned = QStringLiteral("entry");
    model->historyStore().append(entry, HistoryRetention::unlimited);
    open(Pane::history).findChild<QPushButton*>(QStringLiteral("clearHistoryButton"))->click();
    auto* dialog = view->findChild<QMessageBox*>(QStringLiteral("clearHistoryDialog"));
    ASSERT_NE(dialog, nullptr);
    expectTexts(*dialog,
                {
                    {"clearHistoryDialog", "Clear all history?"},
                    {"clearHistoryDialog", "Clear All"},
                    {"clearHistoryDialog", "Cancel"},
                    {"clearHistoryDialog", "Deletes every saved transcript and the history file from this computer."},
                });
}

TEST_F(SettingsTexts, UpdatesNeverCheckedThenUpToDate) {
    const TextTable current = {
        {"detail", "Updates"}, {"detail", "Current"}, {"currentVersion", "1.4.0"}, {"detail", "Latest"}};
    const TextTable lastChecked = {
        {"detail", "Last checked"}, {"lastChecked", "Never"}, {"checkForUpdatesButton", "Check for Updates…"}};
    expectPane(Pane::updates, joined({current, {{"latestVersion", "Check to find out"}}, lastChecked}));
    updater->noUpdateFound();
    expectPane(Pane::updates, joined({current, {{"latestVersion", "1.4.0"}, {"upToDate", "Up to date"}}, lastChecked}));
}

}  // namespace
