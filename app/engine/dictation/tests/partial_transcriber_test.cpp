#include "velto/dictation/partial_transcriber.h"

#include "adapter_fakes.h"
#include "dictation_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velto::engine::testing {
namespace {

using namespace std::chrono_literals;

struct Preview : ::testing::Test {
    std::shared_ptr<FakeSpeechService> service = std::make_shared<FakeSpeechService>();
    std::shared_ptr<ParakeetSttEngine> stt = std::make_shared<ParakeetSttEngine>(service);
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::vector<float> samples = std::vector<float>(8000, 0.1f);
    std::vector<std::string> partials;
    int giveUps = 0;
    std::shared_ptr<PartialTranscriber> transcriber;

    void SetUp() override {
        stt->load();
        transcriber = std::make_shared<PartialTranscriber>(
            stt, [this] { return samples; }, [this](const std::string& t) { partials.push_back(t); },
            [this] { ++giveUps; }, queue);
    }
    FakeRecognizer& recognizer() { return *service->next; }
};

TEST_F(Preview, FirstPassComesAfterTheDelayAndEachNextOneAfterThePassEnds) {
    recognizer().failTranscribe = [this] { queue->spend(300ms); };
    transcriber->start();
    queue->advance(599ms);
    EXPECT_EQ(recognizer().calls(), 0u);
    queue->advance(1ms);
    EXPECT_EQ(recognizer().calls(), 1u);
    EXPECT_EQ(partials, std::vector<std::string>{"hello"});
    // The pass ended at 0.9 s: the next one is due at 1.5 s, not 1.2 s.
    queue->advance(599ms);
    EXPECT_EQ(recognizer().calls(), 1u);
    queue->advance(1ms);
    EXPECT_EQ(recognizer().calls(), 2u);
    EXPECT_EQ(giveUps, 0);
}

TEST_F(Preview, ShortRecordingsAndEmptyTextsAreNotHandedOnButPassesContinue) {
    samples.assign(ParakeetSttEngine::minimumSamples - 1, 0.1f);
    transcriber->start();
    queue->advance(600ms);
    EXPECT_EQ(recognizer().calls(), 0u);
    EXPECT_EQ(queue->pending(), 1u);

    samples.assign(8000, 0.1f);
    recognizer().text = "";
    queue->advance(600ms);
    EXPECT_EQ(recognizer().calls(), 1u);
    EXPECT_TRUE(partials.empty());

    recognizer().text = "now";
    queue->advance(600ms);
    EXPECT_EQ(partials, std::vector<std::string>{"now"});
}

TEST_F(Preview, APassLongerThanTheLimitGivesUpOnceAndSchedulesNothing) {
    struct Row {
        Duration pass;
        bool handedOn;
    };
    for (const Row row : {Row{1200ms, true}, Row{1250ms, false}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(row.pass).count());
        SetUp();
        partials.clear();
        giveUps = 0;
        recognizer().failTranscribe = [this, d = row.pass] { queue->spend(d); };
        transcriber->start();
        queue->advance(600ms);
        EXPECT_EQ(partials.size(), row.handedOn ? 1u : 0u);
        EXPECT_EQ(giveUps, row.handedOn ? 0 : 1);
        EXPECT_EQ(queue->pending(), row.handedOn ? 1u : 0u);
        transcriber->stop();
        queue->advance(10s);
    }
}

TEST_F(Preview, NothingRunsAfterStopOrOnceTheTranscriberIsReleased) {
    transcriber->start();
    queue->advance(300ms);
    transcriber->stop();
    queue->advance(5s);
    EXPECT_EQ(recognizer().calls(), 0u);

    // Restarting makes a new generation; releasing it silences everything.
    transcriber->start();
    queue->advance(100ms);
    transcriber.reset();
    queue->advance(5s);
    EXPECT_EQ(recognizer().calls(), 0u);
    EXPECT_TRUE(partials.empty());
}

TEST(SerialQueueTest, RunsInOrderAndDelayedTasksWhenDue) {
    std::mutex m;
    std::vector<int> order;
    std::promise<void> done;
    {
        auto queue = std::make_shared<SerialQueue>("test.order");
        auto note = [&](int i) {
            std::lock_guard g(m);
            order.push_back(i);
        };
        queue->asyncAfter(50ms, [&] {
            note(4);
            done.set_value();
        });
        for (int i = 1; i <= 3; ++i) queue->async([&, i] { note(i); });
        done.get_future().wait();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// The last reference dying at the end of a pass, on the queue's own thread,
// must neither hang nor abort.
TEST(SerialQueueTest, TranscriberDyingOnItsOwnQueueThread) {
    auto service = std::make_shared<FakeSpeechService>();
    auto stt = std::make_shared<ParakeetSttEngine>(service);
    stt->load();
    std::promise<void> inPass, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> entered = false;
    auto transcriber = std::make_shared<PartialTranscriber>(
        stt,
        [&] {
            if (!entered.exchange(true)) {
                inPass.set_value();
                releaseFuture.wait();
            }
            return std::vector<float>(4000, 0.1f);
        },
        [](const std::string&) {}, [] {}, std::make_shared<SerialQueue>("test.partial"));
    std::weak_ptr<PartialTranscriber> weak = transcriber;
    transcriber->start();
    inPass.get_future().wait();
    transcriber.reset();  // the running pass now holds the only reference
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(service->next->calls(), 1u);
}

}  // namespace
}  // namespace velto::engine::testing
