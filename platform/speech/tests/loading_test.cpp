// Finding, downloading and loading the model files: progress notices, the
// typed failures and files that are incomplete or corrupt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "config.h"
#include "encoder.h"
#include "kernels.h"
#include "model.h"
#include "test_support.h"
#include "velto/hub/testing/server.h"
#include "velto/platform/error.h"
#include "velto/platform/speech/recognizer.h"
#include "velto/tensor/safetensors.h"

namespace velto::platform::speech {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::tinyModel;

// Runs fn and returns the platform error it throws.
template <typename Fn>
Error failureOf(Fn fn) {
    try {
        fn();
    } catch (const PlatformException& e) {
        return e.error();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

FileDownloader copyingDownloader(int* calls = nullptr) {
    return [calls](const std::string& file, const fs::path& destination) {
        if (calls) ++*calls;
        fs::copy_file(tinyModel() / file, destination, fs::copy_options::overwrite_existing);
    };
}

TEST(ModelFolder, DefaultLocationAndPresence) {
    EXPECT_EQ(defaultModelFolderName(), fs::path("Models/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(defaultModelFolder("/data/app.velto.Velto"),
              fs::path("/data/app.velto.Velto/Models/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(repositoryId(), "mlx-community/parakeet-tdt-0.6b-v3");

    ScratchFolder dir;
    EXPECT_FALSE(modelFilesPresent(dir.path()));
    dir.withTinyModel();
    EXPECT_TRUE(modelFilesPresent(dir.path()));
    EXPECT_TRUE(modelFilesPresent(dir.path(), EncoderPrecision::Float32));
    // A weight file cut short (an interrupted copy) does not count.
    fs::resize_file(dir.path() / kWeightsFile, fs::file_size(dir.path() / kWeightsFile) - 100);
    EXPECT_FALSE(modelFilesPresent(dir.path()));
}

TEST(Loading, ReportsListingDownloadsAndOneCompilingNoticePerPart) {
    ScratchFolder dir;
    std::vector<LoadProgress> notices;
    LoadOptions options;
    options.downloader = copyingDownloader();
    loadModels(dir.path(), options, [&](const LoadProgress& p) { notices.push_back(p); });

    using P = LoadProgress::Phase;
    std::vector<std::string> seen;
    for (const auto& n : notices) {
        if (n.phase == P::Listing) seen.push_back("listing");
        if (n.phase == P::Downloading)
            seen.push_back("downloading " + std::to_string(n.filesCompleted) + "/" + std::to_string(n.filesTotal));
        if (n.phase == P::Compiling) seen.push_back(n.modelName);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"listing", "downloading 0/2", "downloading 1/2", "downloading 2/2",
                                              "Preprocessor", "Encoder", "Decoder", "JointDecision"}));
    for (std::size_t i = 1; i < notices.size(); ++i) EXPECT_GE(notices[i].fraction, notices[i - 1].fraction);
    EXPECT_LE(notices.back().fraction, 1.0);
}

TEST(Loading, MissingModelWithoutDownloaderIsNotFound) {
    ScratchFolder dir;
    const Error e = failureOf([&] { loadModels(dir.path()); });
    EXPECT_TRUE(e.is(domain::speech_model, static_cast<std::int64_t>(SpeechModelCode::ModelNotFound)));
    EXPECT_NE(e.description.find("config.json, model.safetensors"), std::string::npos) << e.description;
}

TEST(Download, SkipsPresentFilesUnlessForced) {
    ScratchFolder dir;
    int calls = 0;
    DownloadOptions options;
    options.downloader = copyingDownloader(&calls);
    EXPECT_EQ(downloadModels(dir.path() / "Models" / "x", options), dir.path() / "Models" / "x");
    EXPECT_EQ(calls, 2);
    downloadModels(dir.path() / "Models" / "x", options);
    EXPECT_EQ(calls, 2);
    // Forced: fetched again, and the quantised form of the old weights goes.
    std::ofstream(dir.path() / "Models" / "x" / kQuantizedFile) << "stale";
    options.force = true;
    downloadModels(dir.path() / "Models" / "x", options);
    EXPECT_EQ(calls, 4);
    EXPECT_FALSE(fs::exists(dir.path() / "Models" / "x" / kQuantizedFile));
}

TEST(Download, FailuresCarryTheirKind) {
    ScratchFolder dir;
    DownloadOptions options;
    options.downloader = [](const std::string&, const fs::path&) {
        raise(network_error(NetworkCode::NotConnected, "The network is down."));
    };
    Error e = failureOf([&] { downloadModels(dir.path(), options); });
    EXPECT_TRUE(e.is(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::DownloadFailed)));
    ASSERT_TRUE(e.underlying);
    EXPECT_TRUE(e.underlying->is(domain::network, static_cast<std::int64_t>(NetworkCode::NotConnected)));

    // A downloader that reports success but leaves an incomplete file.
    options.downloader = [](const std::string& file, const fs::path& destination) {
        std::ofstream(destination) << (file == "config.json" ? "{}" : "short");
    };
    e = failureOf([&] { downloadModels(dir.path(), options); });
    EXPECT_TRUE(e.is(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::FilesMissing)));
    EXPECT_NE(e.description.find("model.safetensors"), std::string::npos) << e.description;
}

TEST(Download, ThroughTheHubIntoTheFolder) {
    hub::testing::HubServer server;
    server.add_repo(std::string(repositoryId()), tinyModel());
    ScratchFolder dir;
    ::setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);
    ::setenv("HF_HUB_CACHE", (dir.path() / "hub").c_str(), 1);
    const fs::path folder = defaultModelFolder(dir.path());
    DownloadOptions options;
    options.limits.weightsBytes = 1 << 20;
    downloadModels(folder, options);
    EXPECT_TRUE(modelFilesPresent(folder));
    EXPECT_FALSE(fs::is_symlink(folder / kWeightsFile));
    EXPECT_FALSE(fs::exists(dir.path() / "hub"));  // the hub cache is not used

    // A config without a size that never ends stops at its bound. Sent in
    // drips of 10 kB (200 kB/s), so what the server handed out is what was
    // read, give or take a few drips: well under twice the bound.
    const std::string config = "/" + std::string(repositoryId()) + "/resolve/main/config.json";
    server.add_fault({.path_prefix = config, .method = "HEAD", .unsized = true});
    server.add_fault({.path_prefix = config, .method = "GET", .endless = true, .drip_rate = 200 << 10});
    ScratchFolder other;
    options.limits.configBytes = 64 << 10;
    server.clear_requests();
    Error e = failureOf([&] { downloadModels(other.path(), options); });
    EXPECT_LT(server.body_bytes_sent(), 2 * options.limits.configBytes);
    EXPECT_TRUE(e.is(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::DownloadFailed)));
    ASSERT_TRUE(e.underlying);
    EXPECT_TRUE(e.underlying->is(domain::network, static_cast<std::int64_t>(NetworkCode::BadServerResponse)))
        << e.underlying->description;
    EXPECT_FALSE(fs::exists(other.path() / kConfigFile));

    server.clear_faults();
    server.add_fault({"/" + std::string(repositoryId()) + "/resolve/main/config.json", "", -1, 404, "EntryNotFound"});
    e = failureOf([&] { downloadModels(other.path(), options); });
    EXPECT_TRUE(e.is(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::DownloadFailed)));
    ASSERT_TRUE(e.underlying);
    EXPECT_TRUE(e.underlying->in(domain::hub)) << e.underlying->domain;

    // A cancelled download ends with the cancellation error underneath.
    hub::CancellationToken token;
    token.cancel();
    DownloadOptions cancelled;
    cancelled.downloader = hubDownloader(ModelVersion::V3, options.limits, token);
    const Error c = failureOf([&] { downloadModels(other.path(), cancelled); });
    ASSERT_TRUE(c.underlying);
    EXPECT_TRUE(c.underlying->in(domain::cancellation)) << c.underlying->domain;
    ::unsetenv("HF_ENDPOINT");
    ::unsetenv("HF_HUB_CACHE");
}

// Rewrites the tiny model's weights through `edit` into a scratch folder.
fs::path editedWeights(const ScratchFolder& dir, const std::function<void(std::vector<tensor::TensorData>&)>& edit) {
    fs::copy_file(tinyModel() / kConfigFile, dir.path() / kConfigFile);
    const auto file = tensor::SafetensorsFile::open(tinyModel() / kWeightsFile);
    std::vector<tensor::TensorData> tensors;
    for (const auto& [name, t] : file->tensors())
        tensors.push_back({name, t.dtype, t.shape, std::vector<std::byte>(t.data, t.data + t.nbytes)});
    edit(tensors);
    tensor::write_safetensors(dir.path() / kWeightsFile, tensors);
    return dir.path();
}

TEST(Loading, CorruptWeightsAreInvalidArtifacts) {
    struct Case {
        const char* what;
        std::function<void(std::vector<tensor::TensorData>&)> edit;
        const char* mention;
    };
    std::vector<Case> cases{
        {"tensor missing",
         [](auto& ts) { std::erase_if(ts, [](const auto& t) { return t.name == "joint.pred.weight"; }); },
         "joint.pred.weight"},
        {"wrong shape",
         [](auto& ts) {
             for (auto& t : ts)
                 if (t.name == "encoder.layers.1.self_attn.linear_q.weight") {
                     t.shape = {16, 64};
                 }
         },
         "linear_q.weight"},
        {"wrong type",
         [](auto& ts) {
             for (auto& t : ts)
                 if (t.name == "decoder.prediction.embed.weight") {
                     t.dtype = tensor::DType::BF16;
                     t.shape[1] *= 2;
                 }
         },
         "embed.weight"},
    };
    // A weight that is not finite, in a tensor the int8 path quantises and in float ones.
    const auto poison = [](const char* name, std::size_t index, float value) {
        return [=](std::vector<tensor::TensorData>& ts) {
            for (auto& t : ts)
                if (t.name == name) std::memcpy(t.bytes.data() + index * sizeof(float), &value, sizeof(float));
        };
    };
    cases.push_back({"NaN in a quantised weight", poison("encoder.layers.1.self_attn.linear_q.weight", 77, NAN),
                     "tensor encoder.layers.1.self_attn.linear_q.weight: weights are not finite"});
    cases.push_back({"infinity in a quantised weight",
                     poison("encoder.layers.0.feed_forward2.linear1.weight", 0, -INFINITY),
                     "feed_forward2.linear1.weight: weights are not finite"});
    cases.push_back(
        {"NaN in a norm", poison("encoder.layers.0.norm_out.bias", 3, NAN), "norm_out.bias: weights are not finite"});
    cases.push_back({"infinity in the decoder", poison("decoder.prediction.dec_rnn.lstm.0.Wh", 5, INFINITY),
                     "lstm.0.Wh: weights are not finite"});
    for (const auto& c : cases) {
        ScratchFolder dir;
        for (auto precision : {EncoderPrecision::Float32, EncoderPrecision::Int8}) {
            LoadOptions options;
            options.precision = precision;
            const Error e = failureOf([&] { loadModels(editedWeights(dir, c.edit), options); });
            EXPECT_TRUE(e.is(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::InvalidArtifact)))
                << c.what << ": " << e.domain << " " << e.description;
            EXPECT_NE(e.description.find(c.mention), std::string::npos) << e.description;
            fs::remove(dir.path() / kConfigFile);
        }
    }

    // Overlapping offsets in a file of the right length: caught by the reader.
    ScratchFolder dir;
    dir.withTinyModel();
    {
        std::fstream f(dir.path() / kWeightsFile, std::ios::in | std::ios::out | std::ios::binary);
        std::string header(200, '\0');
        f.seekg(8);
        f.read(header.data(), 200);
        const auto at = header.find("\"dtype\"");
        ASSERT_NE(at, std::string::npos);
        f.seekp(8 + static_cast<long>(at) + 9);
        f.write("I6", 2);  // an element type nobody knows
    }
    const Error e = failureOf([&] { loadModels(dir.path()); });
    EXPECT_TRUE(e.is(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::InvalidArtifact)))
        << e.domain << " " << e.description;
}

nlohmann::json tinyConfig() {
    std::ifstream in(tinyModel() / kConfigFile);
    return nlohmann::json::parse(in);
}

TEST(Loading, ConfigurationProblemsFailLoading) {
    using Edits = std::vector<std::pair<const char*, nlohmann::json>>;  // null: remove the setting
    struct Case {
        Edits edits;
        const char* mention;
    };
    const std::vector<Case> cases{
        {{{"/encoder/xscaling", nullptr}}, "encoder.xscaling"},
        {{{"/encoder/d_model", nullptr}}, "encoder.d_model"},
        {{{"/encoder/subsampling", "striding"}}, "encoder.subsampling"},
        {{{"/decoder/vocab_size", 30}}, "vocab_size"},
        {{{"/preprocessor/sample_rate", 8000}}, "16 kHz"},
        {{{"/decoding/durations", nlohmann::json::array()}, {"/model_defaults/tdt_durations", nullptr}}, "durations"},
        // Numbers past int's range, which a plain conversion wraps or leaves undefined.
        {{{"/preprocessor/window_size", 1e300}}, "window_size"},
        {{{"/preprocessor/window_stride", -1e300}}, "window_stride"},
        {{{"/decoding/durations", {0, 1, 2, 3, 4294967297}}}, "durations"},
        {{{"/decoding/greedy/max_symbols", 4294967303}}, "max_symbols"},
        {{{"/decoder/vocab_size", 18446744073709551615u}}, "vocab_size"},
        {{{"/encoder/d_model", 131072}, {"/encoder/ff_expansion_factor", 1000000}}, "ff_expansion_factor"},
        // Architectures this recogniser does not implement.
        {{{"/encoder/causal_downsampling", true}}, "encoder.causal_downsampling"},
        {{{"/decoder/blank_as_pad", false}}, "decoder.blank_as_pad"},
        {{{"/decoder/prednet/rnn_hidden_size", 32}}, "rnn_hidden_size"},
        {{{"/joint/jointnet/activation", "tanh"}}, "joint.jointnet.activation"},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        dir.withTinyModel();
        auto config = tinyConfig();
        for (const auto& [pointer, value] : c.edits) {
            const nlohmann::json::json_pointer p(pointer);
            if (value.is_null()) config[p.parent_pointer()].erase(p.back());
            else config[p] = value;
        }
        std::ofstream(dir.path() / kConfigFile) << config.dump();
        const Error e = failureOf([&] { loadModels(dir.path()); });
        EXPECT_TRUE(e.is(domain::speech_model, static_cast<std::int64_t>(SpeechModelCode::LoadingFailed)))
            << c.edits[0].first << ": " << e.domain << " " << e.description;
        EXPECT_NE(e.description.find(c.mention), std::string::npos) << e.description;
    }
}

TEST(Configuration, PreemphasisNullMeansNone) {
    auto config = tinyConfig();
    EXPECT_DOUBLE_EQ(parseConfig(config.dump()).mel.preemphasis, 0.97);  // absent: the training default
    config["preprocessor"]["preemph"] = nullptr;
    EXPECT_DOUBLE_EQ(parseConfig(config.dump()).mel.preemphasis, 0.0);
    config["preprocessor"]["preemph"] = 0.5;
    EXPECT_DOUBLE_EQ(parseConfig(config.dump()).mel.preemphasis, 0.5);
    // The settings of the real model's kind that are supported load as before.
    config["decoder"]["prednet"]["rnn_hidden_size"] = -1;
    config["encoder"]["causal_downsampling"] = false;
    EXPECT_NO_THROW(parseConfig(config.dump()));
}

// The tiny model's weights with a header of `length % 4 == rest` bytes, so
// every tensor's data starts at an address that is not a multiple of 4 (as
// writers that do not pad the header produce).
void writeUnpadded(const fs::path& to, std::size_t rest) {
    std::ifstream in(tinyModel() / kWeightsFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::uint64_t length = 0;
    std::memcpy(&length, bytes.data(), 8);
    std::string header = bytes.substr(8, length);
    while (!header.empty() && header.back() == ' ') header.pop_back();
    while (header.size() % 4 != rest) header.push_back(' ');
    const std::uint64_t newLength = header.size();
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&newLength), 8);
    out << header << bytes.substr(8 + length);
}

TEST(Loading, TensorsAtUnalignedOffsetsLoad) {
    ThreadPool pool(2);
    const auto wave = testing::readFloats("waveform.f32");
    auto encode = [&](const LoadedModels& m) {
        return runEncoder(m.encoder, m.mel->compute(wave), m.mel->frames(wave.size()), pool);
    };
    for (auto precision : {EncoderPrecision::Float32, EncoderPrecision::Int8}) {
        LoadOptions options;
        options.precision = precision;
        options.cacheQuantized = false;
        ScratchFolder aligned;
        const auto expected = encode(*loadModels(aligned.withTinyModel(), options));
        for (std::size_t rest : {1u, 2u, 3u}) {
            ScratchFolder dir;
            fs::copy_file(tinyModel() / kConfigFile, dir.path() / kConfigFile);
            writeUnpadded(dir.path() / kWeightsFile, rest);
            EXPECT_EQ(encode(*loadModels(dir.path(), options)), expected) << rest;
        }
    }
}

TEST(Loading, CacheWithScalesThatAreNotFiniteFailsNamingThem) {
    ScratchFolder dir;
    loadModels(dir.withTinyModel());
    const auto cache = dir.path() / kQuantizedFile;
    const std::string name = "encoder.layers.0.self_attn.linear_v.weight.q8scale";
    const float nan = NAN;
    std::vector<tensor::TensorData> tensors;
    const auto file = tensor::SafetensorsFile::open(cache);
    for (const auto& [n, t] : file->tensors()) {
        tensors.push_back({n, t.dtype, t.shape, std::vector<std::byte>(t.data, t.data + t.nbytes)});
        if (n == name) std::memcpy(tensors.back().bytes.data(), &nan, sizeof nan);
    }
    tensor::write_safetensors(cache, tensors, {{"format", "velto-parakeet-int8-v1"}});
    const Error e = failureOf([&] { loadModels(dir.path()); });
    EXPECT_TRUE(e.is(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::InvalidArtifact)))
        << e.domain << " " << e.description;
    EXPECT_NE(e.description.find(name + ": weights are not finite"), std::string::npos) << e.description;
}

// A prediction network whose width is no multiple of 16 rounds its rows with
// one scale each: a row of subnormal weights (±1e-44, whose largest value
// over 127 is zero) keeps a scale above zero and codes of its values' signs,
// and the model dictates.
TEST(Loading, DecoderRowOfSubnormalWeightsKeepsCodesOfItsSigns) {
    constexpr int H = 12, poisoned = 5;
    ScratchFolder dir;
    editedWeights(dir, [](std::vector<tensor::TensorData>& ts) {
        for (auto& t : ts) {
            if (!t.name.starts_with("decoder.") && t.name != "joint.pred.weight") continue;
            // The first rows and columns of each: 4H gate rows, H columns.
            const std::size_t rows = t.shape[0] == 64 ? 4 * H : t.shape[0];
            const std::size_t cols = t.shape.size() == 2 ? t.shape[1] : 1, keep = t.shape.size() == 2 ? H : 1;
            std::vector<std::byte> bytes(rows * keep * sizeof(float));
            for (std::size_t r = 0; r < rows; ++r)
                std::memcpy(bytes.data() + r * keep * sizeof(float), t.bytes.data() + r * cols * sizeof(float),
                            keep * sizeof(float));
            t.shape[0] = rows;
            if (t.shape.size() == 2) t.shape[1] = H;
            t.bytes = std::move(bytes);
            if (t.name == "decoder.prediction.dec_rnn.lstm.0.Wx")
                for (int c = 0; c < H; ++c) {
                    const float v = c % 2 ? -1e-44f : 1e-44f;
                    std::memcpy(t.bytes.data() + (poisoned * H + c) * sizeof(float), &v, sizeof v);
                }
        }
    });
    auto config = tinyConfig();
    config["decoder"]["prednet"]["pred_hidden"] = H;
    config["joint"]["jointnet"]["pred_hidden"] = H;
    std::ofstream(dir.path() / kConfigFile) << config.dump();
    const auto models = loadModels(dir.path());
    const RoundedRows& rounded = models->decoder.lstm[0].wxRounded;
    ASSERT_NE(rounded.q, nullptr);  // rows rounded one scale each
    EXPECT_GT(rounded.scale[poisoned], 0.0f);
    for (int c = 0; c < H; ++c) {
        const int code = rounded.q[poisoned * H + c];
        EXPECT_TRUE(c % 2 ? code < 0 && code >= -127 : code > 0 && code <= 127) << c << " " << code;
    }
    Recognizer r(RecognizerConfig{1});
    r.initialize(models);
    DecoderState state = r.makeDecoderState(models->config.predLayers);
    EXPECT_NO_THROW(r.transcribe(testing::readFloats("waveform.f32"), state));
}

// Finite weights so large that the encoder overflows (3e38 in a projection):
// the model loads, but its outputs are not finite, and the recogniser fails
// with its error rather than decode tokens from them (the warm-up of
// initialize is the first transcription), with float and with int8
// products, and with huge scales in the int8 cache; on every kernel set,
// the portable one included.
TEST(Loading, HugeFiniteWeightsEndTheTranscriptionWithAnError) {
    const std::string name = "encoder.layers.0.feed_forward1.linear1.weight";
    const auto huge = [&](std::vector<tensor::TensorData>& ts) {
        for (auto& t : ts)
            if (t.name == name || t.name == name + ".q8scale") {
                std::vector<float> v(t.bytes.size() / sizeof(float), 3e38f);
                std::memcpy(t.bytes.data(), v.data(), t.bytes.size());
            }
    };
    const auto expectFailure = [](const std::shared_ptr<const LoadedModels>& models, const char* what) {
        Recognizer r(RecognizerConfig{2});
        const Error e = failureOf([&] { r.initialize(models); });
        EXPECT_TRUE(e.is(domain::runtime, 0)) << what << ": " << e.domain << " " << e.description;
        EXPECT_NE(e.description.find("not finite"), std::string::npos) << what << ": " << e.description;
    };
    const tensor::detail::KernelTable* sets[4];
    const std::size_t n_sets = tensor::detail::available_kernels(sets, 4);
    for (std::size_t s = 0; s < n_sets; ++s) {
        tensor::detail::set_kernels(sets[s]);
        SCOPED_TRACE(sets[s]->name);
        for (auto precision : {EncoderPrecision::Float32, EncoderPrecision::Int8}) {
            ScratchFolder dir;
            LoadOptions options;
            options.precision = precision;
            options.cacheQuantized = false;
            expectFailure(loadModels(editedWeights(dir, huge), options),
                          precision == EncoderPrecision::Int8 ? "int8" : "float");
        }
        ScratchFolder dir;
        loadModels(dir.withTinyModel());
        const auto cache = dir.path() / kQuantizedFile;
        std::vector<tensor::TensorData> tensors;
        {
            const auto file = tensor::SafetensorsFile::open(cache);
            for (const auto& [n, t] : file->tensors())
                tensors.push_back({n, t.dtype, t.shape, std::vector<std::byte>(t.data, t.data + t.nbytes)});
        }
        huge(tensors);
        tensor::write_safetensors(cache, tensors, {{"format", "velto-parakeet-int8-v1"}});
        expectFailure(loadModels(dir.path()), "cache");
    }
    tensor::detail::set_kernels(nullptr);
}

TEST(Loading, DamagedCacheIsRebuiltFromTheFloatFile) {
    ScratchFolder dir;
    LoadOptions options;
    options.keepFloatWeights = true;
    loadModels(dir.withTinyModel(), options);
    const auto cache = dir.path() / kQuantizedFile;
    const auto size = fs::file_size(cache);
    fs::resize_file(cache, size / 2);
    EXPECT_TRUE(modelFilesPresent(dir.path()));  // the float file still serves
    Recognizer r(RecognizerConfig{1});
    r.initialize(loadModels(dir.path(), options));
    EXPECT_EQ(fs::file_size(cache), size);
}

}  // namespace
}  // namespace velto::platform::speech
