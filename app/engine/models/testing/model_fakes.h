// Fake engines for the model manager: loads that run on the manager's worker
// threads and finish, emit events or fail only when the test says so.
#pragma once

#include "velto/models/model_manager.h"
#include "velto/platform/error.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velto::test {

using namespace velto::engine;

// One scripted load: steps are handed over from the test thread and played
// by the load on its worker thread, in order.
class ScriptedLoad {
public:
    struct Succeed {};
    using Step = std::variant<ModelLoadEvent, Succeed, platform::Error>;

    void event(ModelLoadEvent e) { push(std::move(e)); }
    void succeed() { push(Succeed{}); }
    void fail(platform::Error e) { push(std::move(e)); }

    bool started() const { return started_; }
    bool finished() const { return finished_; }
    // The load's thread has ended: what it posted on its way out is queued.
    bool threadEnded() const { return *threadEnded_; }
    bool sawCancel() const { return sawCancel_; }

    // Blocks like a real load. Watches the cancellation while waiting.
    void run(const ModelLoadCallback& progress, const ModelLoadCancellation* cancellation) {
        started_ = true;
        struct ThreadEnd {
            std::shared_ptr<std::atomic<bool>> flag;
            ~ThreadEnd() {
                if (flag) *flag = true;
            }
        };
        static thread_local ThreadEnd end;
        end.flag = threadEnded_;
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{finished_};
        for (;;) {
            Step step;
            {
                std::unique_lock guard(lock_);
                while (steps_.empty()) {
                    if (cancellation && cancellation->cancelled()) {
                        sawCancel_ = true;
                        platform::raise(platform::cancellation_error());
                    }
                    wake_.wait_for(guard, std::chrono::milliseconds(2));
                }
                step = std::move(steps_.front());
                steps_.pop_front();
            }
            if (auto* e = std::get_if<ModelLoadEvent>(&step)) {
                if (progress) progress(*e);
            } else if (std::holds_alternative<Succeed>(step)) {
                return;
            } else {
                platform::raise(std::get<platform::Error>(step));
            }
        }
    }

private:
    void push(Step s) {
        std::lock_guard guard(lock_);
        steps_.push_back(std::move(s));
        wake_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Step> steps_;
    std::atomic<bool> started_{false}, finished_{false}, sawCancel_{false};
    std::shared_ptr<std::atomic<bool>> threadEnded_ = std::make_shared<std::atomic<bool>>(false);
};

class FakeCandidate final : public LlmCandidate {
public:
    explicit FakeCandidate(std::string id) : id(std::move(id)) {}
    void load(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) override {
        script.run(progress, &cancellation);
    }
    std::string id;
    ScriptedLoad script;
};

class FakeEngines final : public ModelEngines {
public:
    std::filesystem::path speechFolder() override { return speechDir; }
    bool speechFilesPresent() override { return speechCached; }
    void loadSpeech(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) override {
        speech.run(progress, &cancellation);
    }

    std::shared_ptr<LlmCandidate> makeLlm(const std::string& repoId) override {
        made.push_back(std::make_shared<FakeCandidate>(repoId));
        return made.back();
    }
    bool isLlmCached(const std::string& repoId) override { return cachedLlms.count(repoId) > 0; }
    std::filesystem::path hubCacheRoot() override { return hubRoot; }
    void installLlm(const std::shared_ptr<LlmCandidate>& candidate) override {
        installed.push_back(static_cast<FakeCandidate&>(*candidate).id);
    }
    std::optional<std::int64_t> freeDiskSpace() override { return freeSpace; }

    std::filesystem::path speechDir = "/nonexistent/speech";
    std::filesystem::path hubRoot = "/nonexistent/hub";
    bool speechCached = true;
    std::set<std::string> cachedLlms;
    std::optional<std::int64_t> freeSpace;
    ScriptedLoad speech;
    std::vector<std::shared_ptr<FakeCandidate>> made;
    std::vector<std::string> installed;
};

class CapturingLog final : public LogSink {
public:
    void write(Level level, std::string_view category, std::string_view message) override {
        lines.push_back({level, std::string(category) + ": " + std::string(message)});
    }
    struct Line {
        Level level;
        std::string text;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines;
};

// Spins the event loop until the condition holds (or a generous bound ends).
template <class F>
bool waitFor(F condition) {
    return QTest::qWaitFor(condition, 5000);
}

// A finished load's completion is posted by its thread after the load
// returns: wait for that thread to end, then let the posted completion run.
inline void settle(const ScriptedLoad& load) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return load.threadEnded(); }, 5000));
    QCoreApplication::processEvents();
}

}  // namespace velto::test
