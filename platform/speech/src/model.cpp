#include "model.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "encoder.h"
#include "errors.h"

namespace velto::platform::speech {

namespace {

namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;

constexpr const char* kQuantizedFormat = "velto-parakeet-int8-v1";
// The decoder's weights on the default path.
constexpr DecoderWeightForm kDecoderForm = DecoderWeightForm::Int8Grouped;
// The encoder attention's products on the default path (BF16 only where the
// kernel set multiplies BF16).
constexpr AttentionProducts kAttentionProducts = AttentionProducts::Bf16;

std::uint64_t readLength(const unsigned char* p) {
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | p[i];
    return n;
}

// Drops the pages of a range of a read-only file mapping that was read once.
void releasePages(const void* begin, std::size_t bytes) {
    static const long page = ::sysconf(_SC_PAGESIZE);
    auto b = reinterpret_cast<std::uintptr_t>(begin), e = b + bytes;
    b = (b + page - 1) / page * page;
    e = e / page * page;
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
}

bool configReadable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    try {
        return nlohmann::json::parse(in).is_object();
    } catch (const std::exception&) {
        return false;
    }
}

struct CacheEntry {
    std::string name;
    tensor::DType dtype;
    Shape shape;
    const void* data;
    std::size_t bytes;
};

// Streams the entries into a safetensors file without copying them.
void writeCache(const fs::path& path, const std::vector<CacheEntry>& entries) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["__metadata__"] = {{"format", kQuantizedFormat}};
    std::uint64_t offset = 0;
    for (const auto& e : entries) {
        header[e.name] = {{"dtype", std::string(tensor::dtype_name(e.dtype))},
                          {"shape", e.shape},
                          {"data_offsets", {offset, offset + e.bytes}}};
        offset += e.bytes;
    }
    std::string text = header.dump();
    while ((text.size() + 8) % 64 != 0) text.push_back(' ');  // data starts aligned
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) raise(posix_error(errno, "Cannot write " + path.string()));
    unsigned char len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>((text.size() >> (8 * i)) & 0xff);
    bool ok = std::fwrite(len, 1, 8, f) == 8 && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    for (const auto& e : entries)
        if (ok) ok = std::fwrite(e.data, 1, e.bytes, f) == e.bytes;
    const int err = errno;
    ok = (std::fflush(f) == 0) && ok && ::fsync(::fileno(f)) == 0;
    std::fclose(f);
    if (!ok) raise(posix_error(err ? err : EIO, "Cannot write " + path.string()));
}

bool isAligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(float) == 0; }

// Hands out the weights of one model file, checking each name, type and shape.
class Binder {
public:
    Binder(LoadedModels& m, bool fromCache, bool quantize, ThreadPool& pool)
        : m_(m), file_(*m.file), fromCache_(fromCache), quantize_(quantize), pool_(pool) {}

    std::vector<CacheEntry> entries;  // what a quantised cache must hold

    const tensor::TensorView& view(const std::string& name, tensor::DType dtype, const Shape& shape) {
        const tensor::TensorView* t = file_.find(name);
        const fs::path path = file_.label();
        if (!t) failInvalidArtifact(path, "tensor " + name + " is missing");
        if (t->dtype != dtype) failInvalidArtifact(path, "tensor " + name + " has the wrong element type");
        if (t->shape != shape)
            failInvalidArtifact(path, "tensor " + name + " has the wrong shape for this configuration");
        return *t;
    }

    // The data of a tensor at an aligned address: in place, or a copy when
    // the file puts it elsewhere (writers without header padding, MLX's own
    // among them, place the data at any offset).
    const void* aligned(const tensor::TensorView& t) {
        if (isAligned(t.data)) return t.data;
        return m_.buffers.emplace_back(t.data, t.data + t.nbytes).data();
    }

    // A float tensor whose values are all finite: NaN or infinity in a weight
    // would spoil every result it takes part in.
    const tensor::TensorView& finite(const std::string& name, const Shape& shape) {
        const auto& t = view(name, tensor::DType::F32, shape);
        constexpr std::size_t chunk = std::size_t{1} << 18;
        const std::size_t n = t.nbytes / sizeof(float);
        std::atomic<bool> ok{true};
        pool_.parallel_for((n + chunk - 1) / chunk, 1, [&](std::size_t b, std::size_t e) {
            const std::size_t end = std::min(n, e * chunk);
            if (!tensor::all_finite(tensor::DType::F32, t.data + b * chunk * sizeof(float), end - b * chunk))
                ok.store(false, std::memory_order_relaxed);
        });
        if (!ok.load()) failNotFinite(name);
        return t;
    }

    [[noreturn]] void failNotFinite(const std::string& name) const {
        failInvalidArtifact(file_.label(), "tensor " + name + ": weights are not finite");
    }

    const float* f32(const std::string& name, const Shape& shape) {
        const auto& t = finite(name, shape);
        const void* data = aligned(t);
        entries.push_back({name, t.dtype, t.shape, data, t.nbytes});
        return static_cast<const float*>(data);
    }

    bool has(const std::string& name) const { return file_.find(name) != nullptr; }

    // Hands back the pages of mapped tensors that were read once.
    void release(std::initializer_list<std::string> names) {
        for (const auto& name : names) {
            const tensor::TensorView& t = *file_.find(name);
            releasePages(t.data, t.nbytes);
        }
    }

    Linear linear(const std::string& prefix, int out, int in, const Shape& weightShape, bool bias, bool quantizable) {
        Linear l;
        l.out = out;
        l.in = in;
        if (bias) l.b = f32(prefix + ".bias", {out});
        const std::string wn = prefix + ".weight";
        if (!quantize_ || !quantizable) {
            l.w = f32(wn, weightShape);
            return l;
        }
        l.quantized = true;
        auto& q = l.q;
        q = int8Shape(out, in);
        const Shape packedShape{static_cast<std::int64_t>(q.panels) * 16, q.k_padded / 4};
        if (fromCache_) {
            q.packed = static_cast<const std::int8_t*>(aligned(view(wn + ".q8", tensor::DType::U32, packedShape)));
            q.scale = static_cast<const float*>(aligned(finite(wn + ".q8scale", {out})));
            view(wn + ".q8sum", tensor::DType::F32, {out});  // kept in the format; the products use block sums
            // Computed from the codes: caches written before group scales lack them.
            q.block_sum = int8BlockSums(q, m_.buffers, pool_);
            return l;
        }
        const auto& t = view(wn, tensor::DType::F32, weightShape);
        // A misaligned weight is quantised from a copy that is dropped after.
        std::vector<float> copy;
        if (!isAligned(t.data)) {
            copy.resize(t.nbytes / sizeof(float));
            std::memcpy(copy.data(), t.data, t.nbytes);
        }
        const float* src = copy.empty() ? reinterpret_cast<const float*>(t.data) : copy.data();
        const float* rowSums = nullptr;
        bool finiteWeights = true;
        q = quantizeInt8Weight(src, out, in, m_.buffers, pool_, &rowSums, &finiteWeights);
        if (!finiteWeights) failNotFinite(wn);
        releasePages(t.data, t.nbytes);
        const std::size_t perRow = static_cast<std::size_t>(out) * sizeof(float);
        entries.push_back({wn + ".q8", tensor::DType::U32, packedShape, q.packed, tensor::int8_packed_bytes(out, in)});
        entries.push_back({wn + ".q8scale", tensor::DType::F32, {out}, q.scale, perRow});
        entries.push_back({wn + ".q8sum", tensor::DType::F32, {out}, rowSums, perRow});
        return l;
    }

private:
    LoadedModels& m_;
    const tensor::SafetensorsFile& file_;
    bool fromCache_, quantize_;
    ThreadPool& pool_;
};

Norm norm(Binder& b, const std::string& prefix, int d) {
    return {b.f32(prefix + ".weight", {d}), b.f32(prefix + ".bias", {d})};
}

// Per-channel taps [channels][taps] as [taps][channels].
std::vector<float> tapMajor(const float* w, int channels, int taps) {
    std::vector<float> t(static_cast<std::size_t>(channels) * taps);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < taps; ++k)
            t[static_cast<std::size_t>(k) * channels + c] = w[static_cast<std::size_t>(c) * taps + k];
    return t;
}

void bindEncoder(Binder& b, LoadedModels& m) {
    const auto& c = m.config.encoder;
    auto& w = m.encoder;
    const int C = c.subsamplingChannels, D = c.dModel, H = c.heads, dk = D / H, FF = D * c.ffExpansion;
    const int K = c.convKernel;
    const int F3 = subsampledLength(c.featIn);
    const bool bias = c.useBias.value_or(b.has("encoder.layers.0.feed_forward1.linear1.bias"));
    w.featIn = c.featIn;
    w.dModel = D;
    w.heads = H;
    w.channels = C;
    w.kernel = K;
    w.xscaling = c.xscaling;

    const std::string pre = "encoder.pre_encode.";
    w.conv0W = b.f32(pre + "conv.0.weight", {C, 3, 3, 1});
    w.conv0B = b.f32(pre + "conv.0.bias", {C});
    w.conv2W = b.f32(pre + "conv.2.weight", {C, 3, 3, 1});
    w.conv2B = b.f32(pre + "conv.2.bias", {C});
    w.conv3 = b.linear(pre + "conv.3", C, C, {C, 1, 1, C}, true, false);
    w.conv5W = b.f32(pre + "conv.5.weight", {C, 3, 3, 1});
    w.conv5B = b.f32(pre + "conv.5.bias", {C});
    w.conv6 = b.linear(pre + "conv.6", C, C, {C, 1, 1, C}, true, false);
    w.proj = b.linear(pre + "out", D, C * F3, {D, C * F3}, true, true);
    w.conv0Taps = tapMajor(w.conv0W, C, 9);
    w.conv2Taps = tapMajor(w.conv2W, C, 9);
    w.conv5Taps = tapMajor(w.conv5W, C, 9);

    w.layers.resize(c.layers);
    for (int i = 0; i < c.layers; ++i) {
        auto& L = w.layers[i];
        const std::string p = "encoder.layers." + std::to_string(i) + ".";
        L.normFF1 = norm(b, p + "norm_feed_forward1", D);
        L.ff1In = b.linear(p + "feed_forward1.linear1", FF, D, {FF, D}, bias, true);
        L.ff1Out = b.linear(p + "feed_forward1.linear2", D, FF, {D, FF}, bias, true);
        L.normAtt = norm(b, p + "norm_self_att", D);
        L.q = b.linear(p + "self_attn.linear_q", D, D, {D, D}, bias, true);
        L.k = b.linear(p + "self_attn.linear_k", D, D, {D, D}, bias, true);
        L.v = b.linear(p + "self_attn.linear_v", D, D, {D, D}, bias, true);
        L.out = b.linear(p + "self_attn.linear_out", D, D, {D, D}, bias, true);
        L.pos = b.linear(p + "self_attn.linear_pos", D, D, {D, D}, false, true);
        L.posBiasU = b.f32(p + "self_attn.pos_bias_u", {H, dk});
        L.posBiasV = b.f32(p + "self_attn.pos_bias_v", {H, dk});
        L.normConv = norm(b, p + "norm_conv", D);
        L.pw1 = b.linear(p + "conv.pointwise_conv1", 2 * D, D, {2 * D, 1, D}, bias, true);
        L.dwWeight = b.f32(p + "conv.depthwise_conv.weight", {D, K, 1});
        L.dwTaps = tapMajor(L.dwWeight, D, K);
        L.dwBias = bias ? b.f32(p + "conv.depthwise_conv.bias", {D}) : nullptr;
        const float* gamma = b.f32(p + "conv.batch_norm.weight", {D});
        const float* beta = b.f32(p + "conv.batch_norm.bias", {D});
        const float* mean = b.f32(p + "conv.batch_norm.running_mean", {D});
        const float* var = b.f32(p + "conv.batch_norm.running_var", {D});
        L.bnScale.resize(D);
        L.bnShift.resize(D);
        for (int j = 0; j < D; ++j) {
            L.bnScale[j] = gamma[j] / std::sqrt(var[j] + 1e-5f);
            L.bnShift[j] = beta[j] - mean[j] * L.bnScale[j];
        }
        L.pw2 = b.linear(p + "conv.pointwise_conv2", D, D, {D, 1, D}, bias, true);
        L.normFF2 = norm(b, p + "norm_feed_forward2", D);
        L.ff2In = b.linear(p + "feed_forward2.linear1", FF, D, {FF, D}, bias, true);
        L.ff2Out = b.linear(p + "feed_forward2.linear2", D, FF, {D, FF}, bias, true);
        L.normOut = norm(b, p + "norm_out", D);
        L.attention = m.precision == EncoderPrecision::Int8 ? kAttentionProducts : AttentionProducts::Float32;
    }
}

void bindDecoder(Binder& b, LoadedModels& m) {
    const auto& c = m.config;
    auto& d = m.decoder;
    const int H = c.predHidden;
    d.hidden = H;
    d.vocab = c.vocabSize;
    d.embed = b.f32("decoder.prediction.embed.weight", {c.vocabSize + 1, H});
    d.lstm.resize(c.predLayers);
    for (int n = 0; n < c.predLayers; ++n) {
        const std::string p = "decoder.prediction.dec_rnn.lstm." + std::to_string(n) + ".";
        d.lstm[n].wx = b.f32(p + "Wx", {4 * H, H});
        d.lstm[n].wh = b.f32(p + "Wh", {4 * H, H});
        d.lstm[n].bias = b.f32(p + "bias", {4 * H});
    }
}

void bindJoint(Binder& b, LoadedModels& m) {
    const auto& c = m.config;
    const int Hj = c.jointHidden;
    const int outputs = c.vocabSize + 1 + static_cast<int>(c.durations.size());
    m.joint.enc = b.linear("joint.enc", Hj, c.encoder.dModel, {Hj, c.encoder.dModel}, true, false);
    m.joint.pred = b.linear("joint.pred", Hj, c.predHidden, {Hj, c.predHidden}, true, false);
    m.joint.out = b.linear("joint.joint_net.2", outputs, Hj, {outputs, Hj}, true, false);
}

// The decoder reads all its weights at every step, so the default path keeps
// them smaller; the floats were read once for that and their pages go back.
void roundDecoder(Binder& b, LoadedModels& m, ThreadPool& pool) {
    roundDecoderWeights(m.decoder, m.joint, kDecoderForm, m.buffers, pool);
    for (int n = 0; n < m.config.predLayers; ++n) {
        const std::string p = "decoder.prediction.dec_rnn.lstm." + std::to_string(n) + ".";
        b.release({p + "Wx", p + "Wh"});
    }
    b.release({"joint.pred.weight", "joint.joint_net.2.weight"});
}

std::shared_ptr<const tensor::SafetensorsFile> openWeights(const fs::path& path) {
    try {
        return tensor::SafetensorsFile::open(path);
    } catch (const PlatformException& e) {
        if (e.error().in(domain::posix) && e.error().code == ENOENT) throw;
        raise(make_error(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::InvalidArtifact),
                         "The model file " + path.string() + " is unusable: " + e.error().description,
                         std::make_shared<const Error>(e.error())));
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string list;
    for (const auto& f : names) list += (list.empty() ? "" : ", ") + f;
    return list;
}

[[noreturn]] void failNotFound(const fs::path& folder, const std::vector<std::string>& missing) {
    raise(make_error(domain::speech_model, static_cast<std::int64_t>(SpeechModelCode::ModelNotFound),
                     "The speech model is not in " + folder.string() + " (missing: " + joined(missing) + ")."));
}

// The files of `folder` a load of this precision still lacks.
std::vector<std::string> missingFiles(const fs::path& folder, EncoderPrecision precision) {
    std::vector<std::string> missing;
    if (!configReadable(folder / kConfigFile)) missing.push_back(kConfigFile);
    const bool floats = safetensorsComplete(folder / kWeightsFile);
    const bool cached =
        precision == EncoderPrecision::Int8 && safetensorsComplete(folder / kQuantizedFile, kQuantizedFormat);
    if (!floats && !cached) missing.push_back(kWeightsFile);
    return missing;
}

void fetch(const FileDownloader& downloader, const fs::path& folder, const std::string& file) {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) raise(posix_error(ec.value(), "Cannot create " + folder.string() + ": " + ec.message()));
        downloader(file, folder / file);
    } catch (const PlatformException& e) {
        raise(make_error(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::DownloadFailed),
                         "Downloading " + file + " to " + folder.string() + " failed: " + e.error().description,
                         std::make_shared<const Error>(e.error())));
    }
}

// Fetches the missing files, reporting each one done; fails when the files
// are still not there afterwards.
void fetchMissing(const FileDownloader& downloader, const fs::path& folder, EncoderPrecision precision,
                  ModelVersion version, std::vector<std::string> missing,
                  const std::function<void(int, int)>& progress) {
    const int total = static_cast<int>(missing.size());
    for (int i = 0; i < total; ++i) {
        if (progress) progress(i, total);
        fetch(downloader, folder, missing[i]);
    }
    if (progress) progress(total, total);
    missing = missingFiles(folder, precision);
    if (!missing.empty()) {
        raise(make_error(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::FilesMissing),
                         "The model files " + joined(missing) + " of " + std::string(repositoryId(version)) +
                             " are missing or incomplete after the download."));
    }
}

std::shared_ptr<LoadedModels> bindAll(const fs::path& weights, bool fromCache, const ModelConfig& config,
                                      EncoderPrecision precision, ThreadPool& pool,
                                      const std::function<void(const char*)>& step, std::vector<CacheEntry>* entries) {
    auto m = std::make_shared<LoadedModels>();
    m->config = config;
    m->precision = precision;
    m->mel = std::make_unique<MelFrontend>(config.mel);
    m->file = openWeights(weights);
    Binder b(*m, fromCache, precision == EncoderPrecision::Int8, pool);
    step("Encoder");
    bindEncoder(b, *m);
    step("Decoder");
    bindDecoder(b, *m);
    step("JointDecision");
    bindJoint(b, *m);
    if (precision == EncoderPrecision::Int8) roundDecoder(b, *m, pool);
    if (entries) *entries = std::move(b.entries);
    return m;
}

}  // namespace

tensor::Int8Weight int8Shape(int n, int k) {
    tensor::Int8Weight q;
    q.n = n;
    q.k = k;
    q.k_padded = (k + 3) / 4 * 4;
    q.panels = (n + 15) / 16;
    return q;
}

const std::int32_t* int8BlockSums(const tensor::Int8Weight& q, std::deque<std::vector<std::byte>>& store,
                                  ThreadPool& pool) {
    auto& sums = store.emplace_back(tensor::int8_block_sums(q.n, q.k) * sizeof(std::int32_t));
    auto* out = reinterpret_cast<std::int32_t*>(sums.data());
    pool.parallel_for(static_cast<std::size_t>(q.panels), 4, [&](std::size_t b, std::size_t e) {
        tensor::int8_weight_block_sums(q.packed, q.n, q.k, static_cast<int>(b), static_cast<int>(e), out);
    });
    return out;
}

tensor::Int8Weight quantizeInt8Weight(const float* w, int n, int k, std::deque<std::vector<std::byte>>& store,
                                      ThreadPool& pool, const float** rowSums, bool* finite) {
    tensor::Int8Weight q = int8Shape(n, k);
    auto* packed = reinterpret_cast<std::int8_t*>(store.emplace_back(tensor::int8_packed_bytes(n, k)).data());
    auto* scale = reinterpret_cast<float*>(store.emplace_back(static_cast<std::size_t>(n) * sizeof(float)).data());
    auto* sums = reinterpret_cast<float*>(store.emplace_back(static_cast<std::size_t>(n) * sizeof(float)).data());
    std::atomic<bool> allFinite{true};
    pool.parallel_for(static_cast<std::size_t>(n), 16, [&](std::size_t b, std::size_t e) {
        if (!tensor::quantize_int8_weight_rows(w, n, k, static_cast<int>(b), static_cast<int>(e), packed, scale, sums))
            allFinite.store(false, std::memory_order_relaxed);
    });
    q.packed = packed;
    q.scale = scale;
    q.block_sum = int8BlockSums(q, store, pool);
    if (rowSums) *rowSums = sums;
    if (finite) *finite = allFinite.load();
    return q;
}

bool safetensorsComplete(const fs::path& path, const char* format) {
    std::ifstream in(path, std::ios::binary);
    unsigned char len[8];
    if (!in || !in.read(reinterpret_cast<char*>(len), 8)) return false;
    const std::uint64_t headerLen = readLength(len);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || headerLen > tensor::max_safetensors_header || headerLen > size - 8) return false;
    std::string text(headerLen, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(headerLen))) return false;
    try {
        const auto header = nlohmann::json::parse(text);
        std::uint64_t end = 0;
        for (auto it = header.begin(); it != header.end(); ++it)
            if (it.key() != "__metadata__") end = std::max(end, it->at("data_offsets").at(1).get<std::uint64_t>());
        if (format && header.value(nlohmann::json::json_pointer("/__metadata__/format"), std::string()) != format)
            return false;
        return size == 8 + headerLen + end;
    } catch (const std::exception&) {
        return false;
    }
}

std::string_view repositoryId(ModelVersion) { return "mlx-community/parakeet-tdt-0.6b-v3"; }

fs::path defaultModelFolderName(ModelVersion) { return fs::path("Models") / "parakeet-tdt-0.6b-v3"; }

fs::path defaultModelFolder(const fs::path& dataFolder, ModelVersion version) {
    return dataFolder / defaultModelFolderName(version);
}

bool modelFilesPresent(const fs::path& folder, EncoderPrecision precision) {
    return missingFiles(folder, precision).empty();
}

FileDownloader hubDownloader(ModelVersion version, DownloadLimits limits, hub::CancellationToken cancellation) {
    const auto repo = hub::parse_repo_id(repositoryId(version));
    auto client = std::make_shared<hub::Client>();
    return [client, repo = *repo, limits, cancellation](const std::string& file, const fs::path& destination) {
        hub::FileRequest request;
        request.cancellation = cancellation;
        request.max_bytes = file == kConfigFile ? limits.configBytes : limits.weightsBytes;
        client->download_file(repo, file, destination, request);
    };
}

fs::path downloadModels(const fs::path& folder, const DownloadOptions& options) {
    std::vector<std::string> missing =
        options.force ? std::vector<std::string>{kConfigFile, kWeightsFile} : missingFiles(folder, options.precision);
    if (missing.empty()) return folder;
    if (options.force) {
        std::error_code ec;
        fs::remove(folder / kQuantizedFile, ec);  // made from the weights being replaced
    }
    const FileDownloader downloader =
        options.downloader ? options.downloader : hubDownloader(options.version, options.limits);
    fetchMissing(downloader, folder, options.precision, options.version, std::move(missing), {});
    return folder;
}

std::shared_ptr<const LoadedModels> loadModels(const fs::path& folder, const LoadOptions& options,
                                               const LoadProgressCallback& progress) {
    auto report = [&](LoadProgress p) {
        if (progress) progress(p);
    };
    report({LoadProgress::Phase::Listing, 0.0, 0, 0, {}});
    auto missing = missingFiles(folder, options.precision);
    if (!missing.empty()) {
        if (!options.downloader) failNotFound(folder, missing);
        fetchMissing(options.downloader, folder, options.precision, options.version, std::move(missing),
                     [&](int done, int total) {
                         report({LoadProgress::Phase::Downloading, 0.5 * done / total, done, total, {}});
                     });
    }

    int stepIndex = 0;
    auto step = [&](const char* name) {
        report({LoadProgress::Phase::Compiling, 0.5 + 0.125 * stepIndex++, 0, 0, name});
    };
    step("Preprocessor");
    const ModelConfig config = readConfig(folder / kConfigFile);
    ThreadPool pool(options.threads > 0 ? static_cast<std::size_t>(options.threads) : 0);

    const fs::path floats = folder / kWeightsFile, cache = folder / kQuantizedFile;
    const bool int8 = options.precision == EncoderPrecision::Int8;
    if (int8 && safetensorsComplete(cache, kQuantizedFormat))
        return bindAll(cache, true, config, options.precision, pool, step, nullptr);

    std::vector<CacheEntry> entries;
    auto m = bindAll(floats, false, config, options.precision, pool, step,
                     int8 && options.cacheQuantized ? &entries : nullptr);
    if (!int8 || !options.cacheQuantized) return m;

    // Keep the quantised form; a folder that cannot take it only costs the
    // next load the quantisation again.
    const fs::path partial = folder / (std::string(kQuantizedFile) + ".partial");
    try {
        writeCache(partial, entries);
        fs::rename(partial, cache);
    } catch (const std::exception&) {
        std::error_code ec;
        fs::remove(partial, ec);
        return m;
    }
    // Serve from the mapped cache, which the page cache now holds, and free
    // the in-memory copy.
    std::shared_ptr<LoadedModels> cached;
    try {
        cached = bindAll(
            cache, true, config, options.precision, pool, [](const char*) {}, nullptr);
    } catch (const PlatformException&) {
        std::error_code ec;
        fs::remove(cache, ec);
        return m;
    }
    if (!options.keepFloatWeights) {
        std::error_code ec;
        fs::remove(floats, ec);
    }
    // The quantised buffers may have come from the heap rather than their own
    // mappings; hand their pages back so they do not stay resident.
    m.reset();
    ::malloc_trim(0);
    return cached;
}

}  // namespace velto::platform::speech
