// Precision of the encoder's product paths on a model of the real shapes with
// random weights (fixed seed) and outlier channels in the residual stream,
// against the float32 path, next to each path's speed.
//
//   build/ci/bench/speech/speech_precision [--decoder]
//
// --decoder prints the decoder's table only.
//
// VELTO_SPEECH_PRECISION_DIR names a folder to generate the model into once
// and keep. Prints one markdown table:
// - frame error: per encoder frame, |path − float32| / |float32| over the
//   1024 values; the median, mean, 90th percentile and largest over the
//   frames of 60 s of audio (a random deep model amplifies some frames'
//   errors chaotically, so the median is the steadiest figure); then the
//   same over the channels that are not outliers, which the outliers'
//   share of the norm would otherwise hide;
// - decisions: on the fixed decoding path of every frame against the start
//   state of the prediction network, how often the path's joint picks the
//   float32 path's token and duration, and the mean of the largest logit change;
// - speed: the encoder over 10 s of audio, best of three, at 1 thread and at
//   one a usable CPU (the header names the count).
//
// Then a table of the decoder's paths (the prediction network and the joint
// with float32, BF16 or int8 weights) on the encoder output of a path, against the
// float32 encoder and decoder:
// - forced: on every joint step of the reference's greedy decoding, with the
//   path's prediction network fed the reference's tokens, how often the path
//   picks the reference's token and duration, and the mean and largest of
//   the largest logit change per step;
// - free-running: the path's own greedy decoding, as the share of the
//   reference's tokens it keeps (1 − edit distance / reference length);
// - speed: the decoding of 60 s, best of three, at 1 thread and at one a usable CPU.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "bench_model.h"
#include "decoder.h"
#include "encoder.h"
#include "velto/tensor/linalg.h"

namespace fs = std::filesystem;
using namespace velto::platform::speech;
using namespace velto::bench::speech;

namespace {

// Audio for the errors and decisions (750 frames), and for the speed.
constexpr double kSeconds = 60.0, kSpeedSeconds = 10.0;

struct Path {
    std::string name;
    EncoderWeights weights;
};

struct Decisions {
    std::vector<int> token, duration;
    std::vector<float> logits;  // [frames][outputs]
};

// The joint's choices for every frame against the start-of-sequence prediction.
Decisions decide(const LoadedModels& m, const std::vector<float>& enc, int T, ThreadPool& pool) {
    const auto& j = m.joint;
    const int Hj = j.enc.out, outputs = j.out.out, blank = m.decoder.vocab;
    std::vector<float> encProj(static_cast<std::size_t>(T) * Hj), predProj(Hj);
    applyLinear(j.enc, enc.data(), T, j.enc.in, encProj.data(), Hj, pool);
    LstmState state = freshLstmState(m.decoder);
    predictStep(m.decoder, -1, state, pool);
    applyLinear(j.pred, state.output.data(), 1, m.decoder.hidden, predProj.data(), Hj, pool);
    Decisions d;
    d.logits.resize(static_cast<std::size_t>(T) * outputs);
    for (int t = 0; t < T; ++t) {
        float* l = d.logits.data() + static_cast<std::size_t>(t) * outputs;
        jointLogits(j, encProj.data() + static_cast<std::size_t>(t) * Hj, predProj.data(), l, pool);
        d.token.push_back(static_cast<int>(std::max_element(l, l + blank + 1) - l));
        d.duration.push_back(static_cast<int>(std::max_element(l + blank + 1, l + outputs) - (l + blank + 1)));
    }
    return d;
}

struct DecoderWeightsOf {
    DecoderWeights decoder;
    JointWeights joint;
};

struct DecoderPath {
    std::string name;
    const DecoderWeightsOf* weights;
    const std::vector<float>* enc;  // the encoder output it decodes
};

struct Forced {
    int steps = 0, tokens = 0, durations = 0;
    double change = 0, largest = 0;
};

int argmax(const float* v, int n) { return static_cast<int>(std::max_element(v, v + n) - v); }

// Walks the reference's greedy decoding (the rule of decodeGreedy) with both
// decoders, feeding both prediction networks the reference's tokens.
Forced forced(const LoadedModels& ref, const std::vector<float>& refEnc, const DecoderPath& p, int T,
              ThreadPool& pool) {
    const int Hj = ref.joint.enc.out, outputs = ref.joint.out.out, blank = ref.decoder.vocab;
    std::vector<float> refProj(static_cast<std::size_t>(T) * Hj), pathProj(refProj.size());
    applyLinear(ref.joint.enc, refEnc.data(), T, ref.joint.enc.in, refProj.data(), Hj, pool);
    applyLinear(p.weights->joint.enc, p.enc->data(), T, ref.joint.enc.in, pathProj.data(), Hj, pool);
    LstmState rs = freshLstmState(ref.decoder), ps = freshLstmState(p.weights->decoder);
    std::vector<float> rp(Hj), pp(Hj), rl(outputs), pl(outputs);
    auto feed = [&](int token) {
        predictStep(ref.decoder, token, rs, pool);
        predictStep(p.weights->decoder, token, ps, pool);
        projectPrediction(ref.joint, rs, rp.data(), pool);
        projectPrediction(p.weights->joint, ps, pp.data(), pool);
    };
    feed(-1);
    const auto& durations = ref.config.durations;
    const int nd = static_cast<int>(durations.size());
    Forced f;
    for (int t = 0, run = 0; t < T;) {
        jointLogits(ref.joint, refProj.data() + static_cast<std::size_t>(t) * Hj, rp.data(), rl.data(), pool);
        jointLogits(p.weights->joint, pathProj.data() + static_cast<std::size_t>(t) * Hj, pp.data(), pl.data(), pool);
        const int k = argmax(rl.data(), blank + 1), di = argmax(rl.data() + blank + 1, nd);
        ++f.steps;
        f.tokens += argmax(pl.data(), blank + 1) == k;
        f.durations += argmax(pl.data() + blank + 1, nd) == di;
        double most = 0;
        for (int i = 0; i < outputs; ++i) most = std::max(most, std::fabs(double(pl[i]) - rl[i]));
        f.change += most;
        f.largest = std::max(f.largest, most);
        const int d = durations[di];
        if (k == blank) {
            t += std::max(d, 1);
            run = 0;
            continue;
        }
        feed(k);
        if (d > 0) {
            t += d;
            run = 0;
        } else if (++run >= ref.config.maxSymbols) {
            t += 1;
            run = 0;
        }
    }
    return f;
}

std::vector<int> ids(const std::vector<DecodedToken>& tokens) {
    std::vector<int> v;
    for (const auto& t : tokens) v.push_back(t.id);
    return v;
}

std::size_t editDistance(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(row, next);
    }
    return row[b.size()];
}

std::vector<DecodedToken> decode(const ModelConfig& c, const DecoderWeightsOf& w, const std::vector<float>& enc, int T,
                                 ThreadPool& pool) {
    LstmState s = freshLstmState(w.decoder);
    return decodeGreedy(w.joint, w.decoder, c.durations, c.maxSymbols, enc, T, s, pool);
}

double secondsOf(const std::function<void()>& fn) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const bool decoderOnly = argc > 1 && std::string(argv[1]) == "--decoder";
    const char* kept = std::getenv("VELTO_SPEECH_PRECISION_DIR");
    const fs::path folder =
        kept ? fs::path(kept) : fs::temp_directory_path() / ("velto-speech-precision-" + std::to_string(::getpid()));
    if (!fs::exists(folder / kWeightsFile)) writeBenchModel(folder, {.outliers = true, .leanJoint = false});

    LoadOptions floats;
    floats.precision = EncoderPrecision::Float32;
    const auto f32 = loadModels(folder, floats);
    LoadOptions int8;
    int8.cacheQuantized = false;
    const auto q8 = loadModels(folder, int8);

    std::vector<Path> paths;
    paths.push_back({"float32 (reference)", f32->encoder});
    // The int8 products with other activation scales, the attention's products in floats.
    auto scaled = [&](ActivationScales s, AttentionProducts products = AttentionProducts::Float32) {
        EncoderWeights w = q8->encoder;
        forEachLinear(w, [&](Linear& l) { l.scales = s; });
        for (auto& layer : w.layers) layer.attention = products;
        return w;
    };
    paths.push_back({"yardstick: uint8 per tensor, int8 per channel", scaled(ActivationScales::Tensor)});
    paths.push_back({"int8, one scale per row", scaled(ActivationScales::Row)});
    paths.push_back({"int8, symmetric scales per 64 columns", scaled(ActivationScales::SymmetricGroup)});
    paths.push_back({"int8, scales and zero points per 64 columns (before)", scaled(ActivationScales::Group)});
    {
        EncoderWeights w = scaled(ActivationScales::Group);
        for (std::size_t i = 0; i < w.layers.size(); ++i) {
            w.layers[i].ff1Out = f32->encoder.layers[i].ff1Out;
            w.layers[i].ff2Out = f32->encoder.layers[i].ff2Out;
        }
        paths.push_back({"int8 per 64 columns, FF second linears float32", w});
    }
    // The attention's products in BF16 where the kernel set multiplies BF16.
    paths.push_back(
        {"int8 per 64 columns, attention scores BF16", scaled(ActivationScales::Group, AttentionProducts::Bf16Scores)});
    paths.push_back({"int8 per 64 columns, attention probabilities x values BF16",
                     scaled(ActivationScales::Group, AttentionProducts::Bf16Values)});
    paths.push_back({"int8 per 64 columns, attention products BF16 (default, as loaded)", q8->encoder});

    const auto audio = benchAudio(kSeconds);
    const int L = f32->mel->frames(audio.size()), T = subsampledLength(L);
    const auto features = f32->mel->compute(audio);
    const auto speedAudio = benchAudio(kSpeedSeconds);
    const int speedL = f32->mel->frames(speedAudio.size());
    const auto speedFeatures = f32->mel->compute(speedAudio);
    ThreadPool one(1), all(velto::tensor::usable_cpus());
    const int d = f32->encoder.dModel;
    std::vector<bool> isOutlier(static_cast<std::size_t>(d), false);
    for (int c : outlierChannels()) isOutlier[static_cast<std::size_t>(c)] = true;
    const auto ref = runEncoder(f32->encoder, features, L, all);
    const Decisions refDecisions = decide(*f32, ref, T, all);

    std::printf(
        "kernel set: %s; model: 24 layers, d_model 1024, outlier channels x20..x50; errors over %g s of audio "
        "(%d frames), speed over %g s\n\n",
        velto::tensor::kernel_name(), kSeconds, T, kSpeedSeconds);
    std::printf(
        "| path | frame error median | mean | 90th pct | max | regular channels median | mean | same token "
        "| same duration | mean max logit change | 1 thread | %zu threads |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n",
        all.size());
    for (const auto& p : paths) {
        if (decoderOnly) break;
        const auto out = runEncoder(p.weights, features, L, all);
        std::vector<double> errors, regular;
        for (int t = 0; t < T; ++t) {
            double e = 0, r = 0, eRegular = 0, rRegular = 0;
            for (int i = 0; i < d; ++i) {
                const double a = out[static_cast<std::size_t>(t) * d + i], b = ref[static_cast<std::size_t>(t) * d + i];
                e += (a - b) * (a - b);
                r += b * b;
                if (!isOutlier[static_cast<std::size_t>(i)]) {
                    eRegular += (a - b) * (a - b);
                    rRegular += b * b;
                }
            }
            errors.push_back(std::sqrt(e / r));
            regular.push_back(std::sqrt(eRegular / rRegular));
        }
        const Decisions dec = decide(*f32, out, T, all);
        int tokens = 0, durations = 0;
        double change = 0;
        const std::size_t outputs = refDecisions.logits.size() / T;
        for (int t = 0; t < T; ++t) {
            tokens += dec.token[t] == refDecisions.token[t];
            durations += dec.duration[t] == refDecisions.duration[t];
            double most = 0;
            for (std::size_t i = 0; i < outputs; ++i)
                most = std::max(most,
                                std::fabs(double(dec.logits[t * outputs + i]) - refDecisions.logits[t * outputs + i]));
            change += most;
        }
        const double slow = secondsOf([&] { runEncoder(p.weights, speedFeatures, speedL, one); });
        const double fast = secondsOf([&] { runEncoder(p.weights, speedFeatures, speedL, all); });
        std::sort(errors.begin(), errors.end());
        std::sort(regular.begin(), regular.end());
        auto mean = [&](const std::vector<double>& v) {
            double sum = 0;
            for (double e : v) sum += e;
            return 100 * sum / static_cast<double>(v.size());
        };
        auto at = [&](const std::vector<double>& v, double q) {
            return 100 * v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
        };
        std::printf(
            "| %s | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.1f %% | %.1f %% | %.3f | %.3f s "
            "| %.3f s |\n",
            p.name.c_str(), at(errors, 0.5), mean(errors), at(errors, 0.9), at(errors, 1.0), at(regular, 0.5),
            mean(regular), 100.0 * tokens / T, 100.0 * durations / T, change / T, slow, fast);
    }

    // The decoder's paths, on the float32 encoder's output and on the default encoder's.
    const auto q8Enc = runEncoder(q8->encoder, features, L, all);
    std::deque<std::vector<std::byte>> store;
    auto form = [&](DecoderWeightForm f) {
        DecoderWeightsOf w{f32->decoder, f32->joint};
        roundDecoderWeights(w.decoder, w.joint, f, store, all);
        return w;
    };
    const DecoderWeightsOf floatDecoder = form(DecoderWeightForm::Float32), bf16 = form(DecoderWeightForm::Bf16),
                           int8Rows = form(DecoderWeightForm::Int8), int8Grouped = form(DecoderWeightForm::Int8Grouped),
                           loaded{q8->decoder, q8->joint};
    const std::vector<DecoderPath> decoders{
        {"float32 decoder (reference)", &floatDecoder, &ref},
        {"BF16 decoder, float32 encoder", &bf16, &ref},
        {"int8 decoder (a scale per row, float activations), float32 encoder", &int8Rows, &ref},
        {"int8 decoder, activations per 64 columns as the encoder's, float32 encoder", &int8Grouped, &ref},
        {"float32 decoder, int8 encoder (default)", &floatDecoder, &q8Enc},
        {"BF16 decoder, int8 encoder", &bf16, &q8Enc},
        {"int8 decoder, int8 encoder", &int8Rows, &q8Enc},
        {"int8 decoder, activations per 64 columns, int8 encoder", &int8Grouped, &q8Enc},
        {"the default path as loaded", &loaded, &q8Enc},
    };
    const auto refIds = ids(decode(f32->config, floatDecoder, ref, T, all));
    std::printf(
        "\n%zu tokens in the reference's decoding of %g s\n\n"
        "| decoder path | forced: same token | same duration | mean max logit change | largest | free-running: "
        "tokens kept | 1 thread | %zu threads |\n|---|---|---|---|---|---|---|---|\n",
        refIds.size(), kSeconds, all.size());
    for (const auto& p : decoders) {
        const Forced f = forced(*f32, ref, p, T, all);
        const auto own = ids(decode(f32->config, *p.weights, *p.enc, T, all));
        const double share = 100.0 * (1.0 - double(editDistance(refIds, own)) / double(refIds.size()));
        const double slow = secondsOf([&] { decode(f32->config, *p.weights, *p.enc, T, one); });
        const double fast = secondsOf([&] { decode(f32->config, *p.weights, *p.enc, T, all); });
        std::printf("| %s | %.2f %% | %.2f %% | %.4f | %.4f | %.2f %% | %.3f s | %.3f s |\n", p.name.c_str(),
                    100.0 * f.tokens / f.steps, 100.0 * f.durations / f.steps, f.change / f.steps, f.largest, share,
                    slow, fast);
    }
    if (!kept) fs::remove_all(folder);
    return 0;
}
