// Fakes behind every seam of the composition root, recording their calls
// into one shared log.
#pragma once

#include "settings/models_source.h"
#include "shell/app_model.h"

#include <QApplication>

#include "testing/ui_test_kit.h"
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velto::ui::testing {

using Log = std::vector<std::string>;

class MemoryDefaults final : public DefaultsDomain {
public:
    std::map<QString, QByteArray> docs;
    int writes = 0;
    std::optional<QByteArray> readDocument(const QString& key) const override {
        auto it = docs.find(key);
        if (it == docs.end()) return std::nullopt;
        return it->second;
    }
    bool contains(const QString& key) const override { return docs.count(key) != 0; }
    void writeDocument(const QString& key, const QByteArray& json) override {
        docs[key] = json;
        ++writes;
    }
    void quarantine(const QString&) override {}
    // A settings file that is there but cannot be read: its path and the reason.
    QString unreadable;
    QString unreadableFile() const override { return unreadable; }
    // What the real domain does when a write cannot reach the disk.
    void failWrites(const QString& reason) { setWriteError(reason); }
};

class FakeFramework final : public update::UpdateFramework {
public:
    void setDelegate(update::UpdateDelegate*) override {}
    void start() override {}
    std::optional<QDateTime> lastCheckDate() const override { return std::nullopt; }
    void probe() override {}
    bool canCheck() const override { return false; }
    void check() override {}
};

class FakeManager final : public ModelManagerApi {
public:
    explicit FakeManager(Log& log) : log_(log) {}
    engine::ModelProgress stt, llm;
    std::optional<engine::ModelProgress> switching;
    bool allReady = false;

    engine::ModelProgress sttProgress() const override { return stt; }
    engine::ModelProgress llmProgress() const override { return llm; }
    std::optional<engine::ModelProgress> llmSwitch() const override { return switching; }
    bool allModelsReady() const override { return allReady; }
    void loadStt() override { log_.push_back("loadStt"); }
    void loadLlm() override { log_.push_back("loadLlm"); }
    void switchLlm(const QString& id) override { log_.push_back("switchLlm " + id.toStdString()); }
    void cancelAll() override { log_.push_back("cancelAll"); }
    void setExpectedBytes(std::int64_t s, std::int64_t l) override {
        expectedSttBytes = s;
        expectedLlmBytes = l;
    }
    std::int64_t expectedSttBytes = 0;
    std::int64_t expectedLlmBytes = 0;

    void publish() {
        if (onProgressChanged) onProgressChanged();
    }

private:
    Log& log_;
};

class FakeController final : public DictationControllerApi {
public:
    FakeController(Log& log, bool refuseHotkey) : log_(log), refuse_(refuseHotkey) {}
    void start(engine::HotkeyKey key) override {
        // Every provider and handler but the completion is in place by now.
        log_.push_back(settingsProvider && autoPasteProvider && stateHandler && copyOnlyHandler && !completionHandler
                           ? "start wired"
                           : "start unwired");
        (void)key;
        if (refuse_) {
            auto handler = statusHandler;
            QTimer::singleShot(0, [handler] {
                handler(QStringLiteral("Another app is using this hotkey — choose another one in Settings."));
            });
        }
    }
    void setRefuse(bool refuse) { refuse_ = refuse; }
    void warmCleanup() override { ++warms; }
    int warms = 0;
    bool updateHotkey(engine::HotkeyKey key) override {
        log_.push_back("updateHotkey " + std::string(engine::id(key)));
        return !refuse_;
    }

private:
    Log& log_;
    bool refuse_;
};

class FakeOnboarding final : public OnboardingPresenterApi {
public:
    explicit FakeOnboarding(Log& log) : log_(log) {}
    std::function<void()> finish;
    void show(AppModel&, std::function<void()> f) override {
        log_.push_back("onboarding.show");
        finish = std::move(f);
    }

private:
    Log& log_;
};

class FakeStatusItem final : public StatusItemApi {
public:
    int flashes = 0;
    void flashInserted() override { ++flashes; }
};

// The Models pane's view of the models: a switch the test sets, the calls it
// gets in the log, and a storage whose scans (counted) list `setOnDisk`.
class FakeModelsSource final : public ModelsSource {
public:
    explicit FakeModelsSource(Log& log)
        : log_(log), storage_({}, [this] {
              ++scans;
              const std::lock_guard lock(mutex_);
              return onDisk_;
          }) {}
    // A scan still running reads this object.
    ~FakeModelsSource() override { QThreadPool::globalInstance()->waitForDone(); }
    std::string active = "mlx-community/Qwen3-4B-4bit";
    std::optional<ModelSwitch> switching;
    TierChoice recommended = TierChoice::medium;
    std::atomic<int> scans{0};

    std::string activeLlmId() const override { return active; }
    std::optional<ModelSwitch> llmSwitch() const override { return switching; }
    void retrySwitch() override { log_.push_back("retrySwitch"); }
    // As the manager does: the switch empties and is published.
    void cancelSwitch() override {
        log_.push_back("cancelSwitch");
        setSwitch(std::nullopt);
    }
    TierChoice recommendedTier() const override { return recommended; }
    engine::ModelStorage& storage() override { return storage_; }

    void setSwitch(std::optional<ModelSwitch> s) {
        switching = std::move(s);
        emit switchChanged();
    }
    // What the next scans find; read on the scan's thread.
    void setOnDisk(std::vector<engine::DownloadedModel> models) {
        const std::lock_guard lock(mutex_);
        onDisk_ = std::move(models);
    }

private:
    Log& log_;
    std::mutex mutex_;
    std::vector<engine::DownloadedModel> onDisk_;
    engine::ModelStorage storage_;
};

class NullPanel final : public HUDPanel {
public:
    std::optional<QSizeF> fittingSize() const override { return std::nullopt; }
    void setContentSize(QSize) override {}
    std::optional<QRect> screenArea() const override { return std::nullopt; }
    void moveTo(QPoint) override {}
    void orderFront() override {}
    void orderOut() override {}
};

struct Harness {
    Log log;
    MemoryDefaults defaults;
    engine::ManualScheduler scheduler;
    FakeManager* manager = nullptr;
    FakeController* controller = nullptr;
    FakeOnboarding* onboarding = nullptr;
    FakeStatusItem* statusItem = nullptr;
    FakeModelsSource* models = nullptr;
    bool refuseHotkey = false;
    std::uint64_t memory = 16ull << 30;
    QString historyFolder;  // empty: the history stays in memory

    AppServices services() {
        AppServices s;
        s.defaults = &defaults;
        s.scheduler = &scheduler;
        s.historyFolder = historyFolder;
        s.physicalMemory = [this] {
            log.push_back("physicalMemory");
            return memory;
        };
        s.makeUpdater = [this](engine::Scheduler& sch) {
            log.push_back("updater");
            return std::make_unique<Updater>(std::make_unique<FakeFramework>(), sch);
        };
        s.makeModelManager = [this](const QString& id) {
            log.push_back("manager " + id.toStdString());
            auto m = std::make_unique<FakeManager>(log);
            manager = m.get();
            return m;
        };
        s.makeController = [this](ModelManagerApi&, std::function<bool()>) {
            log.push_back("controller");
            auto c = std::make_unique<FakeController>(log, refuseHotkey);
            controller = c.get();
            return c;
        };
        s.makeOnboarding = [this] {
            log.push_back("onboarding");
            auto o = std::make_unique<FakeOnboarding>(log);
            onboarding = o.get();
            return o;
        };
        s.makeHudPanel = [](HUDModel&) { return std::make_unique<NullPanel>(); };
        s.makeStatusItem = [this](AppModel&) {
            log.push_back("statusItem");
            auto i = std::make_unique<FakeStatusItem>();
            statusItem = i.get();
            return i;
        };
        s.makeModelsSource = [this](AppModel&) {
            auto m = std::make_unique<FakeModelsSource>(log);
            models = m.get();
            return m;
        };
        return s;
    }
};

struct UiTest : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override {
        app();
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(dir.isValid());
    }
};

}  // namespace velto::ui::testing
