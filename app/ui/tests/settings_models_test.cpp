// The settings window's Models pane: which models count as in use, the
// names it shows, keeping the current model, the switch card by phase, the
// storage list and its refreshes, and the delete confirmation.
#include "fakes.h"
#include "settings/models_pane.h"
#include "velto/models/model_manager.h"
#include "settings/settings_view.h"
#include "velto/design/styled_label.h"
#include "widgets/model_progress_row.h"

#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velto::ui {
namespace {

using design::StyledLabel;
using engine::DownloadedModel;
using engine::ModelLoadError;
using engine::ModelPhase;
using engine::ModelProgress;
using testing::expectMatchesReference;
using Kind = DownloadedModel::Kind;

std::string llmOf(TierChoice tier) { return velto_core::recommendModels(SettingsStore::hardwareTier(tier)).llm.id; }
std::string nameOf(TierChoice tier) {
    return velto_core::recommendModels(SettingsStore::hardwareTier(tier)).llm.displayName;
}

struct ModelsPaneTest : testing::UiTest {
    testing::Log log;
    testing::MemoryDefaults defaults;
    engine::ManualScheduler scheduler;
    SettingsStore settings{defaults, 16ull << 30};
    testing::FakeModelsSource models{log};
    std::unique_ptr<ModelsPane> pane;

    void SetUp() override {
        UiTest::SetUp();
        // The stored model is the medium tier's.
        settings.setLlmModelId(QString::fromStdString(llmOf(TierChoice::medium)));
        pane = std::make_unique<ModelsPane>(settings, models, scheduler);
    }
    void TearDown() override { pane.reset(); }

    ModelSwitch switchTo(TierChoice tier, ModelPhase phase) const {
        ModelProgress p;
        p.phase = std::move(phase);
        p.phaseStartedAt = scheduler.wallNow();
        return {llmOf(tier), p};
    }
    static DownloadedModel onDisk(Kind kind, const std::string& id, std::int64_t size = 1'000'000) {
        return {id, id + " name", kind, "/nowhere/" + id, size};
    }
    void publish(std::vector<DownloadedModel> list) {
        models.setOnDisk(std::move(list));
        models.storage().refresh();
        waitForScan();
    }
    void waitForScan() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !models.storage().isScanning(); }, 10000));
    }

    template <class W = QWidget>
    W* child(const QString& name) const {
        return pane->findChild<W*>(name);
    }
    bool shown(const char* name) const {
        auto* w = child(QLatin1String(name));
        return w && w->isVisibleTo(pane.get());
    }
    std::vector<QString> rowNames() const {
        std::vector<QString> names;
        for (auto* w : child(QStringLiteral("storageList"))->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!w->isHidden() && w->objectName().startsWith(QStringLiteral("storageRow-")))
                names.push_back(w->objectName());
        return names;
    }
};

TEST_F(ModelsPaneTest, WhatCountsAsInUse) {
    const std::string stored = llmOf(TierChoice::medium);
    const std::string target = llmOf(TierChoice::high);
    const std::string other = llmOf(TierChoice::low);
    const struct {
        const char* why;
        Kind kind;
        std::string id;
        std::optional<ModelPhase> switching;
        bool inUse;
    } cases[] = {
        {"speech, always", Kind::speech, "any/speech", std::nullopt, true},
        {"the stored clean-up model", Kind::cleanup, stored, std::nullopt, true},
        {"the target of a download in flight", Kind::cleanup, target, ModelPhase::downloading(), true},
        {"the target of a failed switch", Kind::cleanup, target, ModelPhase::failed(ModelLoadError::offline()), true},
        {"another model while switching", Kind::cleanup, other, ModelPhase::downloading(), false},
        {"another model", Kind::cleanup, other, std::nullopt, false},
        {"no switch: the former target", Kind::cleanup, target, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        models.setSwitch(c.switching ? std::optional(switchTo(TierChoice::high, *c.switching)) : std::nullopt);
        EXPECT_EQ(pane->isInUse(onDisk(c.kind, c.id)), c.inUse);
    }
}

TEST_F(ModelsPaneTest, DisplayNamesComeFromTheCatalogue) {
    for (TierChoice tier : {TierChoice::low, TierChoice::medium, TierChoice::high})
        EXPECT_EQ(ModelsPane::modelDisplayName(llmOf(tier)), QString::fromStdString(nameOf(tier)));
    EXPECT_EQ(ModelsPane::modelDisplayName("someone/own-model"), "someone/own-model");
    EXPECT_EQ(ModelsPane::modelDisplayName(""), "");
}

TEST_F(ModelsPaneTest, KeepingTheCurrentModelCancelsThenMovesThePickerBack) {
    QObject::connect(&settings, &SettingsStore::selectedTierWillChange, pane.get(),
                     [this](TierChoice tier) { log.push_back("selectedTier " + caseName(tier).toStdString()); });
    const struct {
        const char* why;
        std::string active;
        std::optional<TierChoice> movedTo;  // none: left where the user put it
    } cases[] = {
        {"low tier's model in use", llmOf(TierChoice::low), TierChoice::low},
        {"high tier's model in use", llmOf(TierChoice::high), TierChoice::high},
        {"no tier recommends it", "someone/own-model", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        settings.setSelectedTier(TierChoice::medium);
        log.clear();
        const int writes = defaults.writes;
        models.active = c.active;
        models.setSwitch(switchTo(TierChoice::medium, ModelPhase::downloading()));
        ASSERT_TRUE(shown("switchCard"));
        child<QPushButton>(QStringLiteral("cancelSwitchButton"))->click();
        testing::Log expected = {"cancelSwitch"};
        if (c.movedTo) expected.push_back("selectedTier " + caseName(*c.movedTo).toStdString());
        EXPECT_EQ(log, expected);
        EXPECT_EQ(settings.selectedTier(), c.movedTo.value_or(TierChoice::medium));
        EXPECT_EQ(defaults.writes, writes + (c.movedTo ? 1 : 0));  // the setter saved
        EXPECT_FALSE(shown("switchCard"));
    }
}

TEST_F(ModelsPaneTest, TheSwitchCardFollowsThePhase) {
    EXPECT_FALSE(shown("switchCard"));
    const struct {
        const char* why;
        ModelPhase phase;
        bool retry, keep, cancel;
    } cases[] = {
        {"resolving", ModelPhase::resolving(), false, false, true},
        {"downloading", ModelPhase::downloading(), false, false, true},
        {"preparing", ModelPhase::preparing(), false, false, true},
        {"failed offline", ModelPhase::failed(ModelLoadError::offline()), true, true, false},
        {"failed for want of disk", ModelPhase::failed(ModelLoadError::diskFull(5)), true, true, false},
        {"cancelled: nothing to retry", ModelPhase::failed(ModelLoadError::cancelled()), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        models.setSwitch(switchTo(TierChoice::high, c.phase));
        EXPECT_TRUE(shown("switchCard"));
        EXPECT_EQ(shown("retryButton"), c.retry);
        EXPECT_EQ(shown("keepCurrentModelButton"), c.keep);
        EXPECT_EQ(shown("cancelSwitchButton"), c.cancel);
        EXPECT_EQ(shown("switchHint"), c.cancel);
        auto* row = child<TickingModelProgressRow>(QStringLiteral("switchProgress"));
        EXPECT_EQ(row->row()->titleLabel()->text(),
                  QStringLiteral("Switching to · ") + QString::fromStdString(nameOf(TierChoice::high)));
        EXPECT_EQ(row->row()->progress().phase, c.phase);
    }
    log.clear();
    models.setSwitch(switchTo(TierChoice::high, ModelPhase::failed(ModelLoadError::offline())));
    child<QPushButton>(QStringLiteral("retryButton"))->click();
    child<QPushButton>(QStringLiteral("keepCurrentModelButton"))->click();
    EXPECT_EQ(log, (testing::Log{"retrySwitch", "cancelSwitch"}));
    EXPECT_FALSE(shown("switchCard"));
}

TEST_F(ModelsPaneTest, StorageRowsRulesAndEmptyTexts) {
    const auto emptyText = [this] {
        auto* text = child<StyledLabel>(QStringLiteral("storageEmpty"));
        return text ? text->text() : QString();
    };
    EXPECT_EQ(emptyText(), "No models downloaded yet.");
    models.storage().refresh();  // published on a later event pass
    EXPECT_EQ(emptyText(), "Checking downloaded models…");
    waitForScan();
    EXPECT_EQ(emptyText(), "No models downloaded yet.");

    const std::string stored = llmOf(TierChoice::medium);
    const std::string spare = llmOf(TierChoice::low);
    const std::string speech = "mlx-community/parakeet-tdt-0.6b-v3";
    const struct {
        const char* why;
        std::vector<DownloadedModel> list;
        std::vector<const char*> trailing;  // per row: "In use" or "Delete"
    } cases[] = {
        {"one model: no rule", {onDisk(Kind::speech, speech)}, {"In use"}},
        {"three models: rules between",
         {onDisk(Kind::speech, speech), onDisk(Kind::cleanup, spare), onDisk(Kind::cleanup, stored)},
         {"In use", "Delete", "In use"}},
        {"a model listed twice", {onDisk(Kind::cleanup, spare), onDisk(Kind::cleanup, spare)}, {"Delete", "Delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        publish(c.list);
        EXPECT_EQ(emptyText(), QString());
        const auto rows = rowNames();
        ASSERT_EQ(rows.size(), c.list.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QWidget* row = child(rows[i]);
            EXPECT_EQ(rows[i], QStringLiteral("storageRow-") + QString::fromStdString(c.list[i].id));
            EXPECT_EQ(row->findChild<StyledLabel*>(QStringLiteral("caption"))->text(),
                      ModelsPane::storageCaption(c.list[i]));
            const bool inUse = std::string(c.trailing[i]) == "In use";
            EXPECT_EQ(row->findChild<StyledLabel*>(QStringLiteral("inUse")) != nullptr, inUse);
            EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("deleteButton")) != nullptr, !inUse);
        }
        // Hairlines between rows only, each directly under a row.
        const auto items = child(QStringLiteral("storageList"))->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        std::vector<QWidget*> order;
        for (QWidget* w : items)
            if (!w->isHidden()) order.push_back(w);
        ASSERT_EQ(order.size(), 2 * c.list.size() - 1);
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(order[i]->objectName() == "storageRule", i % 2 == 1) << i;
    }

    // During a scan the previous list stays on screen.
    models.storage().refresh();
    EXPECT_EQ(rowNames().size(), 2u);
    EXPECT_EQ(emptyText(), QString());
    waitForScan();
}

TEST_F(ModelsPaneTest, TheTargetOfASwitchShowsInUseBeforeItsDownloadEnds) {
    const std::string target = llmOf(TierChoice::high);
    publish({onDisk(Kind::cleanup, target)});
    const auto deletable = [&] {
        return child(QStringLiteral("storageRow-") + QString::fromStdString(target))
                   ->findChild<QPushButton*>(QStringLiteral("deleteButton")) != nullptr;
    };
    EXPECT_TRUE(deletable());
    models.setSwitch(switchTo(TierChoice::high, ModelPhase::downloading()));
    EXPECT_FALSE(deletable());
    models.cancelSwitch();
    EXPECT_TRUE(deletable());
    waitForScan();
}

TEST_F(ModelsPaneTest, TheListIsScannedOnAppearAndEachTimeTheSwitchEnds) {
    EXPECT_EQ(models.scans, 0);  // made, not shown
    pane->show();
    waitForScan();
    EXPECT_EQ(models.scans, 1);

    models.setSwitch(switchTo(TierChoice::high, ModelPhase::downloading()));
    models.setSwitch(switchTo(TierChoice::high, ModelPhase::preparing()));
    EXPECT_FALSE(models.storage().isScanning());
    models.setSwitch(std::nullopt);  // installed
    waitForScan();
    EXPECT_EQ(models.scans, 2);
    models.setSwitch(switchTo(TierChoice::high, ModelPhase::failed(ModelLoadError::offline())));
    child<QPushButton>(QStringLiteral("keepCurrentModelButton"))->click();
    waitForScan();
    EXPECT_EQ(models.scans, 3);

    // Off screen the pane does not ask; coming back it does.
    pane->hide();
    models.setSwitch(std::nullopt);
    EXPECT_FALSE(models.storage().isScanning());
    pane->show();
    waitForScan();
    EXPECT_EQ(models.scans, 4);
}

TEST_F(ModelsPaneTest, DeleteDialogTexts) {
    const struct {
        std::optional<DownloadedModel> model;
        const char* title;
        const char* message;
        const char* caption;
    } cases[] = {
        {std::nullopt, "Delete model?", "Frees Zero KB of disk space. Selecting its size again re-downloads it.",
         nullptr},
        {DownloadedModel{"a/b", "Qwen3 8B (4-bit)", Kind::cleanup, "/x", 4'512'000'000}, "Delete Qwen3 8B (4-bit)?",
         "Frees 4.51 GB of disk space. Selecting its size again re-downloads it.", "Cleanup · 4.51 GB"},
        {DownloadedModel{"a/c", "<b>Bold</b>", Kind::cleanup, "/x", 0}, "Delete <b>Bold</b>?",
         "Frees Zero KB of disk space. Selecting its size again re-downloads it.", "Cleanup · Zero KB"},
        {DownloadedModel{"a/d", "Parakeet", Kind::speech, "/x", 1'550'000}, "Delete Parakeet?",
         "Frees 1.6 MB of disk space. Selecting its size again re-downloads it.", "Speech · 1.6 MB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelsPane::deleteTitle(c.model), c.title);
        EXPECT_EQ(ModelsPane::deleteMessage(c.model), c.message);
        if (c.model) {
            EXPECT_EQ(ModelsPane::storageCaption(*c.model), c.caption);
        }
    }
}

TEST_F(ModelsPaneTest, DeletingAfterConfirmationRemovesTheFolderAndRescans) {
    QTemporaryDir disk;
    const std::string spare = llmOf(TierChoice::low);
    const std::filesystem::path folder = std::filesystem::path(disk.path().toStdString()) / "models--spare";
    std::filesystem::create_directories(folder / "blobs");
    DownloadedModel model{spare, "Spare <i>model</i>", Kind::cleanup, folder, 2'254'000'000};
    publish({model});
    const auto pressDelete = [&] {
        child(QStringLiteral("storageRow-") + QString::fromStdString(spare))
            ->findChild<QPushButton*>(QStringLiteral("deleteButton"))
            ->click();
        return pane->deleteDialog();
    };

    QMessageBox* box = pressDelete();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(pane->pendingDelete(), model);
    EXPECT_EQ(box->objectName(), "deleteModelDialog");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Delete Spare <i>model</i>?");
    EXPECT_EQ(box->informativeText(), "Frees 2.25 GB of disk space. Selecting its size again re-downloads it.");
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
    box->reject();
    EXPECT_EQ(pane->pendingDelete(), std::nullopt);
    EXPECT_EQ(pane->deleteDialog(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder));
    const int scans = models.scans;

    models.setOnDisk({});
    box = pressDelete();
    ASSERT_NE(box, nullptr);
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole) remove = b;
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), "Delete");
    remove->click();
    EXPECT_EQ(pane->pendingDelete(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder));
    waitForScan();
    EXPECT_EQ(models.scans, scans + 1);
    EXPECT_TRUE(rowNames().empty());
}

// The production source over the engine's manager, with loads that fail at once.
TEST(ManagerModelsSource, ForwardsTheSwitchAndItsTwoActions) {
    testing::app();
    struct BrokenLoad final : engine::LlmCandidate {
        void load(const engine::ModelLoadCallback&, const engine::ModelLoadCancellation&) override {
            throw std::runtime_error("weights unreadable");
        }
    };
    struct Engines final : engine::ModelEngines {
        std::vector<std::string> made;  // main thread
        std::filesystem::path speechFolder() override { return {}; }
        bool speechFilesPresent() override { return false; }
        void loadSpeech(const engine::ModelLoadCallback&, const engine::ModelLoadCancellation&) override {}
        std::shared_ptr<engine::LlmCandidate> makeLlm(const std::string& id) override {
            made.push_back(id);
            return std::make_shared<BrokenLoad>();
        }
        bool isLlmCached(const std::string&) override { return true; }  // no disk sampling
        std::filesystem::path hubCacheRoot() override { return {}; }
        void installLlm(const std::shared_ptr<engine::LlmCandidate>&) override {}
        std::optional<std::int64_t> freeDiskSpace() override { return std::nullopt; }
    };
    struct QuietLog final : engine::LogSink {
        void write(Level, std::string_view, std::string_view) override {}
    } quiet;
    auto engines = std::make_shared<Engines>();
    engine::ManualScheduler scheduler;
    engine::ModelManager manager(llmOf(TierChoice::medium), engines, scheduler, quiet);
    ManagerModelsSource source(manager, "/nowhere/speech", TierChoice::high);
    int notices = 0;
    QObject::connect(&source, &ModelsSource::switchChanged, [&] { ++notices; });

    EXPECT_EQ(source.activeLlmId(), llmOf(TierChoice::medium));
    EXPECT_EQ(source.recommendedTier(), TierChoice::high);
    EXPECT_EQ(source.llmSwitch(), std::nullopt);
    const auto failedBack = [&] {
        return QTest::qWaitFor([&] { return source.llmSwitch() && source.llmSwitch()->failed(); }, 10000);
    };
    manager.startBackgroundSwitch(llmOf(TierChoice::high));
    EXPECT_EQ(notices, 1);
    ASSERT_TRUE(source.llmSwitch());
    EXPECT_EQ(source.llmSwitch()->targetModelId, llmOf(TierChoice::high));
    EXPECT_FALSE(source.llmSwitch()->failed());
    ASSERT_TRUE(failedBack());
    EXPECT_FALSE(source.llmSwitch()->failedCancelled());
    EXPECT_EQ(source.llmSwitch()->progress.phase.error, ModelLoadError::unknown("weights unreadable"));

    source.retrySwitch();  // the same target again
    EXPECT_FALSE(source.llmSwitch()->failed());
    ASSERT_TRUE(failedBack());
    EXPECT_EQ(engines->made, (std::vector<std::string>{llmOf(TierChoice::high), llmOf(TierChoice::high)}));

    const int generation = manager.swapGeneration();
    const int before = notices;
    source.cancelSwitch();
    EXPECT_EQ(source.llmSwitch(), std::nullopt);
    EXPECT_EQ(manager.swapGeneration(), generation + 1);
    EXPECT_EQ(notices, before + 1);
    EXPECT_EQ(source.activeLlmId(), llmOf(TierChoice::medium));
}

// The whole window on the Models pane, in both themes.
struct ModelsWindowTest : ModelsPaneTest {
    TranscriptHistoryStore history{HistoryRetention::days90};
    Updater updater{std::make_unique<testing::FakeFramework>(), scheduler};
    std::unique_ptr<SettingsView> view;

    void SetUp() override {
        ModelsPaneTest::SetUp();
        pane.reset();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        settings.setSttModelId(QStringLiteral("mlx-community/parakeet-tdt-0.6b-v3"));
        models.setOnDisk({
            {"mlx-community/parakeet-tdt-0.6b-v3", "Parakeet TDT v3 (0.6B)", Kind::speech, "/nowhere/a", 2'512'000'000},
            {llmOf(TierChoice::low), nameOf(TierChoice::low), Kind::cleanup, "/nowhere/b", 1'024'500'000},
            {llmOf(TierChoice::medium), nameOf(TierChoice::medium), Kind::cleanup, "/nowhere/c", 2'287'000'000},
        });
    }
    void TearDown() override {
        view.reset();
        QCoreApplication::setApplicationVersion({});
        ModelsPaneTest::TearDown();
    }
    SettingsView& open() {
        view = std::make_unique<SettingsView>(settings, history, updater, models, scheduler);
        view->select(SettingsView::Pane::models);
        view->show();
        waitForScan();
        settle();
        return *view;
    }
    // Nested layouts fit a shown or hidden row one level per event pass.
    static void settle() {
        for (int pass = 0; pass < 10; ++pass) QCoreApplication::processEvents();
    }
};

TEST_F(ModelsWindowTest, SwitchCardRenderings) {
    ModelProgress downloading;
    downloading.phase = ModelPhase::downloading();
    downloading.completedBytes = 1'890'000'000;
    downloading.totalBytes = 4'500'000'000;
    downloading.totalIsExact = true;
    downloading.bytesPerSecond = 12'400'000;
    downloading.secondsRemaining = 212;
    ModelProgress failed;
    failed.phase = ModelPhase::failed(ModelLoadError::offline());
    ModelProgress cancelled;
    cancelled.phase = ModelPhase::failed(ModelLoadError::cancelled());
    const struct {
        const char* name;
        ModelProgress progress;
    } cases[] = {{"switch-downloading", downloading}, {"switch-failed", failed}, {"switch-cancelled", cancelled}};
    SettingsView& v = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card each time: its bar shows the value at once instead of easing to it.
        models.setSwitch(std::nullopt);
        models.setSwitch(ModelSwitch{llmOf(TierChoice::high), c.progress});
        settings.setSelectedTier(TierChoice::high);
        settle();
        expectMatchesReference(v, QStringLiteral("settings-models/") + QLatin1String(c.name));
    }
}

TEST_F(ModelsWindowTest, StorageListAndDeleteDialogRenderings) {
    SettingsView& v = open();
    auto* bar = v.findChild<QScrollArea*>(QStringLiteral("detail"))->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    expectMatchesReference(v, QStringLiteral("settings-models/storage"));

    auto* modelsPane = v.findChild<ModelsPane*>();
    ASSERT_NE(modelsPane, nullptr);
    modelsPane->findChild<QWidget*>(QStringLiteral("storageRow-") + QString::fromStdString(llmOf(TierChoice::low)))
        ->findChild<QPushButton*>(QStringLiteral("deleteButton"))
        ->click();
    ASSERT_NE(modelsPane->deleteDialog(), nullptr);
    // Over the theme's window colour, as the dialog shows on screen.
    QMessageBox& box = *modelsPane->deleteDialog();
    expectMatchesReference(QStringLiteral("settings-models/delete-dialog"), [&](testing::Theme theme) {
        const QImage dialog = testing::render(box, theme);
        QImage image(dialog.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(testing::palette(theme).color(QPalette::Window));
        QPainter(&image).drawImage(0, 0, dialog);
        return image;
    });
    modelsPane->deleteDialog()->reject();
}

}  // namespace
}  // namespace velto::ui
