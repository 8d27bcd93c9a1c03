#include "velto/engine/model_progress.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velto::engine {
namespace {

namespace pe = velto::platform;
using namespace std::chrono_literals;

// A clock whose wall and monotonic time step together unless told otherwise.
struct Timeline {
    Now now{WallTime(1'800'000'000s), MonoTime(100s)};
    Now at(double seconds) const {
        const auto d = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
        return {now.wall + std::chrono::duration_cast<WallTime::duration>(d), now.mono + d};
    }
};

ModelProgress resolving(std::int64_t estimate = 0) {
    ModelProgress p;
    p.phase = ModelPhase::resolving();
    p.totalBytes = estimate;
    return p;
}

TEST(ModelLoadErrorText, EveryCase) {
    EXPECT_EQ(ModelLoadError::diskFull(1'500'000'000).text(), "Free up about 1.5 GB on this computer, then try again.");
    EXPECT_EQ(ModelLoadError::diskFull(0).text(), "Free up some space on this computer, then try again.");
    EXPECT_EQ(ModelLoadError::diskFull(-5).text(), "Free up some space on this computer, then try again.");
    EXPECT_EQ(ModelLoadError::unknown("Hub answered 500.").text(), "Hub answered 500.");
    EXPECT_EQ(ModelLoadError::offline().text(),
              "Velto couldn't reach Hugging Face. Check your connection, then try again.");
    EXPECT_EQ(ModelLoadError::rateLimited().text(),
              "Too many requests from this network. Waiting a minute usually clears it.");
    EXPECT_EQ(ModelLoadError::corruptArtifact().text(),
              "Some files didn't arrive intact. Trying again re-fetches only what's missing.");
    EXPECT_EQ(ModelLoadError::cancelled().text(), "This download was stopped.");
}

pe::Error wrap(std::string_view domain, std::int64_t code, std::string text, pe::Error inner) {
    return pe::make_error(domain, code, std::move(text), std::make_shared<const pe::Error>(std::move(inner)));
}

TEST(ModelLoadErrorClassify, Table) {
    using DC = pe::SpeechDownloadCode;
    using MC = pe::SpeechModelCode;
    auto dl = [](DC c) { return pe::make_error(pe::domain::speech_download, static_cast<std::int64_t>(c), "dl"); };
    auto model = [](MC c, std::string text = "model") {
        return pe::make_error(pe::domain::speech_model, static_cast<std::int64_t>(c), std::move(text));
    };
    auto net = [](std::int64_t code) {
        return pe::make_error(pe::domain::network, code, "net " + std::to_string(code));
    };
    const auto posix28 = pe::posix_error(28, "No space left on device");

    struct Case {
        const char* name;
        pe::Error error;
        ModelLoadError expected;
    };
    const Case cases[] = {
        {"cancellation", pe::cancellation_error(), ModelLoadError::cancelled()},
        {"rate limited", dl(DC::RateLimited), ModelLoadError::rateLimited()},
        {"html page", dl(DC::HtmlErrorPage), ModelLoadError::rateLimited()},
        {"model not found", dl(DC::ModelNotFound), ModelLoadError::corruptArtifact()},
        {"invalid artifact", dl(DC::InvalidArtifact), ModelLoadError::corruptArtifact()},
        {"invalid response", dl(DC::InvalidResponse), ModelLoadError::corruptArtifact()},
        {"network disabled", dl(DC::NetworkDisabled), ModelLoadError::offline()},
        {"files missing", dl(DC::FilesMissing), ModelLoadError::offline()},
        {"download failed wrapping offline",
         wrap(pe::domain::speech_download, static_cast<std::int64_t>(DC::DownloadFailed), "dl", net(-1009)),
         ModelLoadError::offline()},
        {"download failed wrapping other",
         wrap(pe::domain::speech_download, static_cast<std::int64_t>(DC::DownloadFailed), "dl", net(-1002)),
         ModelLoadError::unknown("net -1002")},
        {"model download failed", model(MC::DownloadFailed, "Parakeet fetch broke"),
         ModelLoadError::unknown("Parakeet fetch broke")},
        {"model not found", model(MC::ModelNotFound), ModelLoadError::corruptArtifact()},
        {"loading failed", model(MC::LoadingFailed), ModelLoadError::corruptArtifact()},
        {"compilation failed", model(MC::CompilationFailed), ModelLoadError::corruptArtifact()},
        {"-1009", net(-1009), ModelLoadError::offline()},
        {"-1006", net(-1006), ModelLoadError::offline()},
        {"-1005", net(-1005), ModelLoadError::offline()},
        {"-1004", net(-1004), ModelLoadError::offline()},
        {"-1003", net(-1003), ModelLoadError::offline()},
        {"-1001", net(-1001), ModelLoadError::offline()},
        {"-999", net(-999), ModelLoadError::cancelled()},
        {"-1002", net(-1002), ModelLoadError::unknown("net -1002")},
        {"posix 28", posix28, ModelLoadError::diskFull(0)},
        {"other posix", pe::posix_error(13, "Permission denied"), ModelLoadError::unknown("Permission denied")},
        {"hub 429", pe::make_error(pe::domain::hub, 429, "The model hub refused: too many requests (429)."),
         ModelLoadError::unknown("The model hub refused: too many requests (429).")},
        {"foreign wrapping posix 28", wrap("org.other", 7, "outer", posix28), ModelLoadError::diskFull(0)},
        {"deeply wrapped posix 28", wrap("a", 1, "outer", wrap("b", 2, "middle", posix28)),
         ModelLoadError::diskFull(0)},
        {"wrapping -1009", wrap("org.other", 7, "outer text", net(-1009)), ModelLoadError::unknown("outer text")},
        {"wrapping cancellation", wrap("org.other", 7, "outer text", pe::cancellation_error()),
         ModelLoadError::unknown("outer text")},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelLoadError::classify(c.error), c.expected) << c.name;
}

TEST(ModelLoadErrorClassify, ThrownValues) {
    EXPECT_EQ(ModelLoadError::classify(std::make_exception_ptr(pe::PlatformException(pe::posix_error(28, "full")))),
              ModelLoadError::diskFull(0));
    EXPECT_EQ(ModelLoadError::classify(std::make_exception_ptr(std::runtime_error("bad header"))),
              ModelLoadError::unknown("bad header"));
}

TEST(ShortDuration, Boundaries) {
    const std::pair<double, const char*> cases[] = {
        {0.4, "1s"},  {1, "1s"},    {45, "45s"},     {59.4, "59s"}, {59.5, "1m"},    {3599, "59m"},
        {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {7200, "2h"},  {3900, "1h 5m"}, {86'400, "24h"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(ModelProgress::shortDuration(s), text) << s;
}

TEST(ModelProgressText, EveryWholePercentReadsAsItself) {
    ModelProgress p;
    p.phase = ModelPhase::downloading();
    p.totalBytes = 100;
    for (int percent = 1; percent <= 99; ++percent) {
        p.completedBytes = percent;
        EXPECT_EQ(p.phaseLabel(), std::to_string(percent) + "%");
    }
    p.totalBytes = 1000;
    p.completedBytes = 289;  // 28.9 % is still 28
    EXPECT_EQ(p.phaseLabel(), "28%");
    for (double f : {-0.5, std::nan("")}) EXPECT_EQ(ModelProgress::wholePercent(f), 0) << f;
}

TEST(ModelProgressText, LabelsAndDetails) {
    ModelProgress p;
    EXPECT_EQ(p.phaseLabel(), "Waiting…");
    EXPECT_EQ(p.detailText(), std::nullopt);
    EXPECT_EQ(p.fraction(), 0);

    p.phase = ModelPhase::resolving();
    EXPECT_EQ(p.phaseLabel(), "Starting…");
    EXPECT_EQ(p.detailText(), "Contacting Hugging Face…");

    p.phase = ModelPhase::downloading();
    p.completedBytes = 995;
    p.totalBytes = 1000;
    EXPECT_EQ(p.phaseLabel(), "99%");
    EXPECT_DOUBLE_EQ(p.fraction(), 0.99);
    p.completedBytes = 1000;
    EXPECT_EQ(p.phaseLabel(), "99%") << "a download never shows 100%";
    p.completedBytes = 123'000'000;
    p.totalBytes = 2'510'000'000;
    EXPECT_EQ(p.phaseLabel(), "4%");
    EXPECT_EQ(p.detailText(), "123 MB of 2.51 GB · calculating…");
    p.bytesPerSecond = 12'345'678.9;
    p.secondsRemaining = 193.3;
    EXPECT_EQ(p.detailText(), "123 MB of 2.51 GB · 12.3 MB/s · about 3m left");
    p.bytesPerSecond = 0;
    EXPECT_EQ(p.detailText(), "123 MB of 2.51 GB · about 3m left");
    p.totalBytes = 0;
    p.bytesPerSecond.reset();
    p.secondsRemaining.reset();
    EXPECT_EQ(p.phaseLabel(), "0%");
    EXPECT_EQ(p.detailText(), "123 MB · calculating…");
    p.completedBytes = -5;
    EXPECT_EQ(p.detailText(), "Zero KB · calculating…");

    p.phase = ModelPhase::preparing();
    p.totalBytes = 2'300'000'000;
    EXPECT_EQ(p.phaseLabel(), "Preparing…");
    EXPECT_EQ(p.fraction(), 1);
    EXPECT_EQ(p.detailText(), "Loading 2.3 GB into memory");
    p.totalBytes = 0;
    EXPECT_EQ(p.detailText(), "Loading into memory");
    p.preparingDetail = "encoder";
    EXPECT_EQ(p.detailText(), "encoder");
    p.preparingIndex = 7;
    p.preparingCount = 5;
    EXPECT_EQ(p.detailText(), "Compiling encoder (5 of 5)");
    p.preparingIndex = 2;
    EXPECT_EQ(p.detailText(), "Compiling encoder (2 of 5)");
    p.preparingCount = 0;
    EXPECT_EQ(p.detailText(), "encoder");

    p = ModelProgress{};
    p.phase = ModelPhase::ready();
    EXPECT_EQ(p.phaseLabel(), "Ready");
    EXPECT_EQ(p.detailText(), std::nullopt);
    p.totalBytes = 480'000'000;
    EXPECT_EQ(p.detailText(), "480 MB on disk");

    p.phase = ModelPhase::failed(ModelLoadError::offline());
    EXPECT_EQ(p.phaseLabel(), "Failed");
    EXPECT_EQ(p.fraction(), 1);
    EXPECT_EQ(p.detailText(), ModelLoadError::offline().text());
}

TEST(ModelProgressReducer, ExactDownloadThenPreparing) {
    Timeline t;
    ModelProgressReducer r;
    ModelProgress p;
    p.totalBytes = 2'000'000'000;  // the caller's estimate

    const ModelProgress start = p;
    r.reduce(ModelLoadEvent::bytes(0, 1), p, t.at(0));
    r.reduce(ModelLoadEvent::bytes(0, 0), p, t.at(0));
    EXPECT_EQ(p, start) << "an unknown total changes nothing, also in idle";
    EXPECT_TRUE(r.wantsDiskSampling);

    r.reduce(ModelLoadEvent::resolving(), p, t.at(0));
    EXPECT_EQ(p.phase, ModelPhase::resolving());
    EXPECT_EQ(p.phaseStartedAt, t.at(0).wall);

    r.reduce(ModelLoadEvent::bytes(0, 1'000'000'000), p, t.at(1));
    EXPECT_EQ(p.phase, ModelPhase::downloading());
    EXPECT_EQ(p.phaseStartedAt, t.at(1).wall);
    EXPECT_TRUE(p.totalIsExact);
    EXPECT_FALSE(r.wantsDiskSampling);
    EXPECT_EQ(p.totalBytes, 1'000'000'000);
    EXPECT_EQ(p.detailText(), "Zero KB of 1 GB · calculating…");

    r.reduce(ModelLoadEvent::bytes(100'000, 1'000'000'000), p, t.at(1.1));
    EXPECT_EQ(p.completedBytes, 0) << "a sample 0.1 s later is dropped";

    r.reduce(ModelLoadEvent::bytes(25'000'000, 1'000'000'000), p, t.at(1.5));
    EXPECT_EQ(p.completedBytes, 25'000'000);
    ASSERT_TRUE(p.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*p.bytesPerSecond, 50'000'000);
    ASSERT_TRUE(p.secondsRemaining);
    EXPECT_DOUBLE_EQ(*p.secondsRemaining, 19.5);
    EXPECT_EQ(p.phaseStartedAt, t.at(1).wall) << "staying in a phase keeps its start";
    EXPECT_EQ(p.phaseLabel(), "2%");
    EXPECT_EQ(p.detailText(), "25 MB of 1 GB · 50 MB/s · about 20s left");

    r.reduce(ModelLoadEvent::resolving(), p, t.at(2));
    EXPECT_EQ(p.phase, ModelPhase::downloading()) << "resolving only leaves idle";

    r.reduce(ModelLoadEvent::bytes(1'200'000'000, 1'000'000'000), p, t.at(2));
    EXPECT_EQ(p.totalBytes, 1'200'000'000) << "the total never falls below the count";

    r.reduce(ModelLoadEvent::preparing("decoder", 1, 3), p, t.at(3));
    EXPECT_EQ(p.phase, ModelPhase::preparing());
    EXPECT_EQ(p.phaseStartedAt, t.at(3).wall);
    EXPECT_EQ(p.bytesPerSecond, std::nullopt);
    EXPECT_EQ(p.secondsRemaining, std::nullopt);
    EXPECT_EQ(p.completedBytes, 1'200'000'000);
    EXPECT_EQ(p.detailText(), "Compiling decoder (1 of 3)");

    r.reduce(ModelLoadEvent::preparing(), p, t.at(4));
    EXPECT_EQ(p.preparingDetail, std::nullopt) << "a step replaces the previous one entirely";
    EXPECT_EQ(p.preparingCount, std::nullopt);
    EXPECT_EQ(p.phaseStartedAt, t.at(3).wall);

    r.reduce(ModelLoadEvent::bytes(1'250'000'000, 1'300'000'000), p, t.at(5));
    EXPECT_EQ(p.phase, ModelPhase::downloading()) << "bytes after a step go back to downloading";

    for (auto end : {ModelPhase::ready(), ModelPhase::failed(ModelLoadError::cancelled())}) {
        ModelProgress done = p;
        done.phase = end;
        const ModelProgress before = done;
        ModelProgressReducer copy = r;
        copy.reduce(ModelLoadEvent::resolving(), done, t.at(9));
        copy.reduce(ModelLoadEvent::bytes(1, 5'000), done, t.at(9));
        copy.reduce(ModelLoadEvent::preparing("x"), done, t.at(9));
        copy.diskSample(99, done, t.at(9));
        EXPECT_EQ(done, before);
    }
}

TEST(ModelProgressReducer, DiskSamplesUntilExactBytesArrive) {
    Timeline t;
    ModelProgressReducer r;
    ModelProgress idle;
    r.diskSample(5'000, idle, t.at(0));
    EXPECT_EQ(idle, ModelProgress{}) << "a disk sample never leaves idle";

    ModelProgress p = resolving(10'000'000);
    r.diskSample(0, p, t.at(0));
    EXPECT_EQ(p.phase, ModelPhase::resolving()) << "an empty folder is not progress";

    r.diskSample(1'000'000, p, t.at(1));
    EXPECT_EQ(p.phase, ModelPhase::downloading());
    EXPECT_EQ(p.completedBytes, 1'000'000);
    EXPECT_FALSE(p.totalIsExact);
    r.diskSample(1'030'000, p, t.at(1.5));
    EXPECT_EQ(p.bytesPerSecond, std::nullopt) << "60,000 B/s is below the floor";
    EXPECT_EQ(p.detailText(), "1.03 MB of 10 MB · calculating…");
    r.diskSample(3'000'000, p, t.at(2));
    ASSERT_TRUE(p.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*p.bytesPerSecond, 60'000 + 0.3 * (3'940'000 - 60'000));

    r.diskSample(12'000'000, p, t.at(2.5));
    EXPECT_EQ(p.totalBytes, 12'000'000) << "the estimate grows with the folder";

    r.reduce(ModelLoadEvent::bytes(4'000'000, 20'000'000), p, t.at(3));
    EXPECT_TRUE(p.totalIsExact);
    EXPECT_FALSE(r.wantsDiskSampling);
    EXPECT_EQ(p.bytesPerSecond, std::nullopt) << "the estimator starts afresh";
    EXPECT_EQ(p.completedBytes, 4'000'000);
    EXPECT_EQ(p.totalBytes, 20'000'000);

    const ModelProgress before = p;
    r.diskSample(15'000'000, p, t.at(4));
    EXPECT_EQ(p, before) << "disk samples are ignored once exact bytes arrive";
}

TEST(ModelProgressReducer, PreparingStraightFromIdleStopsDiskSampling) {
    Timeline t;
    ModelProgressReducer r;
    ModelProgress p;
    r.reduce(ModelLoadEvent::preparing("encoder", 1, 2), p, t.at(0));
    EXPECT_EQ(p.phase, ModelPhase::preparing());
    EXPECT_FALSE(r.wantsDiskSampling);
    const ModelProgress before = p;
    r.diskSample(5'000, p, t.at(1));
    EXPECT_EQ(p, before);
}

TEST(ModelProgressReducer, RateSurvivesWallClockStepBack) {
    Timeline t;
    ModelProgressReducer r;
    ModelProgress p = resolving();
    r.reduce(ModelLoadEvent::bytes(0, 100'000'000), p, t.at(0));
    Now later = t.at(1);
    later.wall -= std::chrono::hours(1);
    r.reduce(ModelLoadEvent::bytes(1'000'000, 100'000'000), p, later);
    ASSERT_TRUE(p.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*p.bytesPerSecond, 1'000'000);
}

}  // namespace
}  // namespace velto::engine
