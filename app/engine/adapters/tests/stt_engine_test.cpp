#include "adapter_fakes.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace velto::engine {
namespace {

namespace pe = velto::platform;
namespace sp = velto::platform::speech;
using testing::compiling;
using testing::FakeSpeechService;
using Kind = ModelLoadEvent::Kind;

struct Event {
    Kind kind;
    std::optional<std::string> detail;
    std::optional<std::int64_t> index, count;
    bool loaded;  // isLoaded when the event arrived
    bool operator==(const Event&) const = default;
};

class SpeechEngine : public ::testing::Test {
protected:
    void load() {
        engine.load([this](const ModelLoadEvent& e) {
            events.push_back({e.kind, e.detail, e.index, e.count, engine.isLoaded()});
        });
    }

    std::shared_ptr<FakeSpeechService> service = std::make_shared<FakeSpeechService>();
    ParakeetSttEngine engine{service};
    std::vector<Event> events;
};

TEST_F(SpeechEngine, LoadReportsEachModelPartThenTheWarmUpAndIsLoadedOnlyAtTheEnd) {
    sp::LoadProgress listing, downloading;
    downloading.phase = sp::LoadProgress::Phase::Downloading;
    downloading.filesCompleted = 1;
    downloading.filesTotal = 3;
    service->notices = {listing,       downloading,          compiling("Preprocessor"), compiling("Encoder"),
                        compiling(""), compiling("Encoder"), compiling("Decoder"),      compiling("JointDecision")};
    bool loadedDuringWarmUp = true;
    service->duringCreate = [&] { loadedDuringWarmUp = engine.isLoaded(); };

    EXPECT_FALSE(engine.isLoaded());
    load();

    const std::vector<Event> expected{
        {Kind::resolving, {}, {}, {}, false},
        {Kind::preparing, "Preprocessor", 1, 5, false},
        {Kind::preparing, "Encoder", 2, 5, false},
        {Kind::preparing, "Encoder", 2, 5, false},  // a repeated name keeps its number
        {Kind::preparing, "Decoder", 3, 5, false},
        {Kind::preparing, "JointDecision", 4, 5, false},
        {Kind::preparing, "Warming the speech model", 5, 5, false},
    };
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(loadedDuringWarmUp);
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_EQ(service->downloads, 1);
    EXPECT_EQ(service->loadedFrom, std::vector<std::filesystem::path>{service->downloadedTo});
}

TEST_F(SpeechEngine, ALoadFailurePassesUnchangedAndLeavesTheEngineAsItWas) {
    const auto fail = [] { pe::raise(pe::make_error(pe::domain::speech_download, 6, "offline")); };
    for (auto* step : {&service->failDownload, &service->failLoad, &service->failCreate}) {
        SCOPED_TRACE(step == &service->failDownload ? "download" : step == &service->failLoad ? "load" : "create");
        *step = fail;
        try {
            engine.load();
            FAIL() << "expected the recogniser's error";
        } catch (const pe::PlatformException& e) {
            EXPECT_TRUE(e.error().is(pe::domain::speech_download, 6));
        }
        EXPECT_FALSE(engine.isLoaded());
        *step = nullptr;
    }

    // A failed second load keeps the recogniser of the first.
    engine.load();
    const auto first = service->next;
    service->next = std::make_shared<testing::FakeRecognizer>();
    service->failCreate = fail;
    EXPECT_THROW(engine.load(), pe::PlatformException);
    ASSERT_TRUE(engine.isLoaded());
    engine.transcribe(std::vector<float>(1600));
    EXPECT_EQ(first->calls(), 1u);
    EXPECT_EQ(service->next->calls(), 0u);
}

TEST_F(SpeechEngine, ACancelledLoadFailsWithTheCancellationErrorAndLoadsNothing) {
    ModelLoadCancellation cancellation;
    // The hub wraps a stopped transfer in a download error; the load must
    // still end as cancelled. Weights being read cannot be stopped, so the
    // cancellation takes effect right after them.
    const auto wrapped = [&] {
        cancellation.cancel();
        pe::raise(pe::make_error(pe::domain::speech_download, 5, "download failed",
                                 std::make_shared<const pe::Error>(pe::cancellation_error())));
    };
    const auto duringLoad = [&] { cancellation.cancel(); };
    for (auto* step : {&service->failDownload, &service->failLoad}) {
        SCOPED_TRACE(step == &service->failDownload ? "download" : "load");
        cancellation = {};
        *step = step == &service->failDownload ? std::function<void()>(wrapped) : duringLoad;
        const auto error = testing::caught<pe::PlatformException>([&] { engine.load({}, cancellation); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->error().in(pe::domain::cancellation));
        EXPECT_EQ(ModelLoadError::classify(error->error()).kind, ModelLoadError::Kind::cancelled);
        // The download was handed the very cancellation of the load.
        ASSERT_TRUE(service->downloadCancellation);
        EXPECT_TRUE(service->downloadCancellation->cancelled());
        EXPECT_TRUE(service->downloadCancellation->hub().cancelled());
        EXPECT_EQ(service->creates, 0);
        EXPECT_FALSE(engine.isLoaded());
        *step = nullptr;
    }

    // An error that is not a cancellation passes unchanged.
    cancellation = {};
    service->failDownload = [] { pe::raise(pe::make_error(pe::domain::speech_download, 6, "offline")); };
    const auto error = testing::caught<pe::PlatformException>([&] { engine.load({}, cancellation); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->error().is(pe::domain::speech_download, 6));
    EXPECT_FALSE(service->downloadCancellation->cancelled());
}

TEST(SpeechStepName, CleansTheReportedModelName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Preprocessor.mlmodelc", "Preprocessor"},
        {"JointDecision", "JointDecision"},
        {"parakeet_encoder_int8.mlmodelc", "Encoder"},
        {"parakeet-tdt_fp16.mlmodelc", "Tdt"},
        {"parakeet.mlmodelc", "parakeet.mlmodelc"},
        {"_int8", "_int8"},
        {" \tmel-spec_int8_fp16.a.b", "Mel spec"},
        {"Parakeet_decoder", "Parakeet decoder"},  // removal is case-sensitive
    };
    for (const auto& [name, step] : cases) EXPECT_EQ(ParakeetSttEngine::stepName(name), step) << name;
}

TEST_F(SpeechEngine, BeforeALoadTranscriptionFailsAndThePreviewGivesNothing) {
    EXPECT_EQ(testing::caught<velto_core::EngineError>([&] { engine.transcribe(std::vector<float>(16000)); }),
              velto_core::EngineError::Transcription("Speech model is still loading."));
    EXPECT_EQ(engine.transcribePartial(std::vector<float>(16000)), std::nullopt);
}

TEST_F(SpeechEngine, ShortRecordingsNeverReachTheRecogniser) {
    load();
    auto& recognizer = *service->next;
    EXPECT_EQ(engine.transcribe(std::vector<float>(1599)), "");
    EXPECT_EQ(engine.transcribePartial(std::vector<float>(1599)), std::nullopt);
    EXPECT_EQ(recognizer.calls(), 0u);

    EXPECT_EQ(engine.transcribe(std::vector<float>(1600)), "hello");
    EXPECT_EQ(engine.transcribePartial(std::vector<float>(1600)), "hello");
    EXPECT_EQ(recognizer.sampleCounts, (std::vector<std::size_t>{1600, 1600}));
    EXPECT_EQ(recognizer.layersAsked, (std::vector<int>{2, 2}));
    EXPECT_NE(recognizer.threads[0], std::this_thread::get_id());
}

TEST_F(SpeechEngine, TextIsTrimmedAtBothEndsOnly) {
    load();
    const std::pair<std::string, std::string> cases[] = {
        {"   hello  world\nnext line\n", "hello  world\nnext line"},
        {"\t\r\n \xC2\xA0"
         "caf\xC3\xA9\xE3\x80\x80",
         "caf\xC3\xA9"},  // no-break and ideographic spaces
        {" \n ", ""},
    };
    for (const auto& [raw, trimmed] : cases) {
        service->next->text = raw;
        EXPECT_EQ(engine.transcribe(std::vector<float>(2000)), trimmed);
        EXPECT_EQ(engine.transcribePartial(std::vector<float>(2000)), trimmed);
    }
}

TEST_F(SpeechEngine, RecogniserFailuresPassUnchangedButThePreviewGivesNothing) {
    load();
    auto& recognizer = *service->next;
    const auto fail = [] { pe::raise(pe::make_error(pe::domain::runtime, 9, "decoder failed")); };
    for (auto* step : {&recognizer.failState, &recognizer.failTranscribe}) {
        *step = fail;
        try {
            engine.transcribe(std::vector<float>(3200));
            FAIL() << "expected the recogniser's error";
        } catch (const pe::PlatformException& e) {
            EXPECT_TRUE(e.error().is(pe::domain::runtime, 9));
        }
        EXPECT_EQ(engine.transcribePartial(std::vector<float>(3200)), std::nullopt);
        *step = nullptr;
    }
}

}  // namespace
}  // namespace velto::engine
