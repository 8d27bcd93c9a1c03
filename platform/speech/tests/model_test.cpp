// The tiny model end to end against the numpy reference, on both encoder
// precisions, plus the quantised cache and concurrent transcriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "decoder.h"
#include "encoder.h"
#include "kernels.h"
#include "model.h"
#include "test_support.h"
#include "velto/platform/error.h"
#include "velto/platform/speech/recognizer.h"
#include "velto/tensor/linalg.h"

namespace velto::platform::speech {
namespace {

using testing::golden;
using testing::maxAbsDiff;
using testing::readFloats;
using testing::ScratchFolder;
using testing::tinyModel;

std::vector<float> encoderOutput(const LoadedModels& m, ThreadPool& pool) {
    const auto wave = readFloats("waveform.f32");
    const int L = m.mel->frames(wave.size());
    return runEncoder(m.encoder, m.mel->compute(wave), L, pool);
}

std::vector<int> goldenIds() {
    const auto g = golden();
    std::vector<int> ids;
    for (const auto& t : g["tokens"]) ids.push_back(t["id"].get<int>());
    return ids;
}

TEST(TinyModel, Float32PathMatchesReference) {
    LoadOptions options;
    options.precision = EncoderPrecision::Float32;
    const auto m = loadModels(tinyModel(), options);
    ThreadPool pool(3);

    const auto enc = encoderOutput(*m, pool);
    EXPECT_LT(maxAbsDiff(enc, readFloats("encoder.f32")), 2e-4);

    // The first joint step: start-of-sequence prediction against frame 0.
    LstmState state = freshLstmState(m->decoder);
    predictStep(m->decoder, -1, state, pool);
    const int Hj = m->joint.enc.out;
    std::vector<float> e(Hj), d(Hj), logits(m->joint.out.out);
    applyLinear(m->joint.enc, enc.data(), 1, enc.size() / 14, e.data(), Hj, pool);
    applyLinear(m->joint.pred, state.output.data(), 1, m->decoder.hidden, d.data(), Hj, pool);
    jointLogits(m->joint, e.data(), d.data(), logits.data(), pool);
    EXPECT_LT(maxAbsDiff(logits, readFloats("logits0.f32")), 2e-4);

    Recognizer r(RecognizerConfig{2});
    r.initialize(m);
    DecoderState s = r.makeDecoderState(2);
    const auto result = r.transcribe(readFloats("waveform.f32"), s);
    std::vector<int> ids;
    for (const auto& t : result.tokens) ids.push_back(t.id);
    EXPECT_EQ(ids, goldenIds());
    EXPECT_EQ(result.text, golden()["text"].get<std::string>());
    ASSERT_FALSE(result.tokens.empty());
    const auto g = golden();
    const auto& last = g["tokens"].back();
    EXPECT_DOUBLE_EQ(result.tokens.back().start, last["frame"].get<int>() * 0.08);
    EXPECT_DOUBLE_EQ(result.tokens.back().duration, last["duration"].get<int>() * 0.08);
    EXPECT_DOUBLE_EQ(result.audioSeconds, 16800 / 16000.0);
}

// 4 s of a formula signal: 50 encoder frames, so attention runs over more
// than one block of query rows.
std::vector<float> formulaWave() {
    std::vector<float> wave(64000);
    for (std::size_t n = 0; n < wave.size(); ++n) {
        const double t = static_cast<double>(n) / 16000.0;
        const double pi = 3.141592653589793;
        wave[n] = static_cast<float>(0.3 * std::sin(2 * pi * (200.0 * t + 150.0 * t * t)) +
                                     0.2 * std::sin(2 * pi * 950.0 * t) * std::cos(3.0 * t));
    }
    return wave;
}

TEST(TinyModel, Float32PathMatchesReferenceOnLongerInput) {
    const auto wave = formulaWave();
    LoadOptions options;
    options.precision = EncoderPrecision::Float32;
    const auto m = loadModels(tinyModel(), options);
    ThreadPool pool(3);
    const auto enc = runEncoder(m->encoder, m->mel->compute(wave), m->mel->frames(wave.size()), pool);
    EXPECT_LT(maxAbsDiff(enc, readFloats("encoder_long.f32")), 2e-4);

    // Buffers kept from a longer pass, then a shorter one and an empty one:
    // each pass's output is a fresh pass's, whatever the buffers held.
    EncoderBuffers kept;
    const std::vector<float> shorter(wave.begin(), wave.begin() + 16800);
    for (const std::vector<float>* input : {&std::as_const(wave), &shorter, &std::as_const(wave)}) {
        const int L = m->mel->frames(input->size());
        const auto features = m->mel->compute(*input);
        EXPECT_EQ(runEncoder(m->encoder, features, L, pool, kept), runEncoder(m->encoder, features, L, pool))
            << input->size();
    }
    EXPECT_TRUE(runEncoder(m->encoder, {}, 0, pool, kept).empty());
}

// The attention's products in BF16, each choice of them, on the longer
// input: the encoder output (layer-normalised, unit scale) moves by the
// rounding of their operands to 8 significant bits, far less than by int8.
// Where the kernel set has no BF16 products, the choice changes nothing.
TEST(TinyModel, Bf16AttentionProductsStayCloseToFloat32) {
    LoadOptions options;
    options.precision = EncoderPrecision::Float32;
    const auto m = loadModels(tinyModel(), options);
    ThreadPool pool(3);
    const auto wave = formulaWave();
    const int L = m->mel->frames(wave.size());
    const auto features = m->mel->compute(wave);
    const tensor::detail::KernelTable* sets[8];
    const std::size_t n = tensor::detail::available_kernels(sets, 8);
    for (std::size_t i = 0; i < n; ++i) {
        tensor::detail::set_kernels(sets[i]);
        const auto floats = runEncoder(m->encoder, features, L, pool);
        for (AttentionProducts products :
             {AttentionProducts::Bf16, AttentionProducts::Bf16Scores, AttentionProducts::Bf16Values}) {
            SCOPED_TRACE(::testing::Message() << sets[i]->name << ", products " << static_cast<int>(products));
            EncoderWeights w = m->encoder;
            for (auto& layer : w.layers) layer.attention = products;
            const auto out = runEncoder(w, features, L, pool);
            if (!sets[i]->bf16) {
                EXPECT_EQ(out, floats);
                continue;
            }
            const float diff = maxAbsDiff(out, floats);
            EXPECT_GT(diff, 0.0f);  // the BF16 products ran
            EXPECT_LT(diff, 0.01f);
        }
    }
    tensor::detail::set_kernels(nullptr);
}

// Int8 weights and activations: the encoder output (layer-normalised, unit
// scale) stays within 0.1 of the float reference everywhere and within 0.03
// on average.
TEST(TinyModel, Int8PathStaysCloseToReference) {
    ScratchFolder dir;
    const auto m = loadModels(dir.withTinyModel());
    ThreadPool pool(2);
    const auto enc = encoderOutput(*m, pool);
    const auto ref = readFloats("encoder.f32");
    EXPECT_LT(maxAbsDiff(enc, ref), 0.1);
    double sum = 0;
    for (std::size_t i = 0; i < enc.size(); ++i) sum += std::fabs(enc[i] - ref[i]);
    EXPECT_LT(sum / enc.size(), 0.03);

    // Every kernel set this CPU has computes the same integers. The
    // attention's products are BF16 on the sets that multiply BF16 (the
    // default ones), floats on the others.
    EXPECT_EQ(m->encoder.layers[0].attention, AttentionProducts::Bf16);
    EncoderWeights floatAttention = m->encoder;
    for (auto& layer : floatAttention.layers) layer.attention = AttentionProducts::Float32;
    const auto wave = readFloats("waveform.f32");
    const auto features = m->mel->compute(wave);
    const int L = m->mel->frames(wave.size());
    const auto floats = runEncoder(floatAttention, features, L, pool);
    std::vector<float> bf16;  // of the first set with BF16 products
    const tensor::detail::KernelTable* sets[8];
    const std::size_t n = tensor::detail::available_kernels(sets, 8);
    for (std::size_t i = 0; i < n; ++i) {
        tensor::detail::set_kernels(sets[i]);
        const auto out = encoderOutput(*m, pool);
        if (sets[i]->bf16 && bf16.empty()) bf16 = out;
        EXPECT_LT(maxAbsDiff(out, sets[i]->bf16 ? bf16 : floats), 1e-4) << sets[i]->name;
        EXPECT_LT(maxAbsDiff(runEncoder(floatAttention, features, L, pool), floats), 1e-4) << sets[i]->name;
    }
    tensor::detail::set_kernels(nullptr);
}

// The decoder's rounded weights decode as the float decoder does with their
// values: with BF16 (rounded to nearest even) the prediction network's state
// and the joint's logits are the same to the bit; int8 codes are scaled after
// each row's sum, so they agree to float rounding; grouped int8 codes also
// round their inputs to 255 steps per 64 columns. The default load takes the
// grouped codes.
TEST(TinyModel, RoundedDecoderWeightsDecodeAsTheirValuesInFloats) {
    ScratchFolder dir;
    const auto loaded = loadModels(dir.withTinyModel());
    LoadOptions floats;
    floats.precision = EncoderPrecision::Float32;
    const auto f = loadModels(tinyModel(), floats);
    ThreadPool pool(3);
    const auto& L0 = loaded->decoder.lstm[0];
    const auto& packed = L0.wxRounded.grouped;
    ASSERT_NE(packed.packed, nullptr);
    EXPECT_EQ(L0.wxRounded.q, nullptr);
    EXPECT_EQ(f->decoder.lstm[0].wxRounded.grouped.packed, nullptr);
    EXPECT_EQ(f->joint.out.rounded.grouped.packed, nullptr);
    {
        const int rows = 4 * f->decoder.hidden, cols = f->decoder.hidden;
        std::vector<std::int8_t> q(tensor::int8_packed_bytes(rows, cols));
        std::vector<float> scale(rows), sums(rows);
        tensor::quantize_int8_weight_rows(f->decoder.lstm[0].wx, rows, cols, 0, rows, q.data(), scale.data(),
                                          sums.data());
        ASSERT_EQ(std::vector<std::int8_t>(packed.packed, packed.packed + q.size()), q);
        ASSERT_EQ(std::vector<float>(packed.scale, packed.scale + rows), scale);
    }

    // A weight's value at row r and column k, in whichever form it is rounded.
    const auto valueAt = [](const RoundedRows& r, int cols, int row, int k) {
        const std::size_t i = static_cast<std::size_t>(row) * cols + k;
        if (r.bf16) return tensor::bf16_to_f32(r.bf16[i]);
        if (r.q) return r.scale[row] * r.q[i];
        const tensor::Int8Weight& g = r.grouped;
        const std::size_t at =
            ((static_cast<std::size_t>(row / 16) * (g.k_padded / 4) + k / 4) * 16 + row % 16) * 4 + k % 4;
        return g.scale[row] * g.packed[at];
    };
    struct Case {
        DecoderWeightForm form;
        double stateBound, logitBound;  // 0: the same to the bit
    };
    for (const Case& c : {Case{DecoderWeightForm::Bf16, 0, 0}, Case{DecoderWeightForm::Int8, 1e-5, 1e-4},
                          Case{DecoderWeightForm::Int8Grouped, 1e-2, 1e-1}}) {
        SCOPED_TRACE(static_cast<int>(c.form));
        std::deque<std::vector<std::byte>> store;
        DecoderWeights rdec = f->decoder;
        JointWeights rjoint = f->joint;
        roundDecoderWeights(rdec, rjoint, c.form, store, pool);
        // The float decoder of the rounded values.
        std::deque<std::vector<float>> values;
        auto valuesOf = [&](const RoundedRows& r, int rows, int cols) {
            auto& v = values.emplace_back(static_cast<std::size_t>(rows) * cols);
            for (int row = 0; row < rows; ++row)
                for (int k = 0; k < cols; ++k) v[static_cast<std::size_t>(row) * cols + k] = valueAt(r, cols, row, k);
            return v.data();
        };
        const int H = f->decoder.hidden;
        DecoderWeights dec = f->decoder;
        for (std::size_t n = 0; n < dec.lstm.size(); ++n) {
            dec.lstm[n].wx = valuesOf(rdec.lstm[n].wxRounded, 4 * H, H);
            dec.lstm[n].wh = valuesOf(rdec.lstm[n].whRounded, 4 * H, H);
        }
        JointWeights joint = f->joint;
        joint.pred.w = valuesOf(rjoint.pred.rounded, joint.pred.out, joint.pred.in);
        joint.out.w = valuesOf(rjoint.out.rounded, joint.out.out, joint.out.in);

        const auto enc = readFloats("encoder.f32");
        const int Hj = joint.enc.out;
        std::vector<float> e(Hj), pr(Hj), pf(Hj), lr(joint.out.out), lf(joint.out.out);
        applyLinear(joint.enc, enc.data(), 1, enc.size() / 14, e.data(), Hj, pool);
        LstmState sr = freshLstmState(rdec), sf = freshLstmState(dec);
        std::vector<int> feed{-1};
        for (int id : goldenIds()) feed.push_back(id);
        for (int token : feed) {
            SCOPED_TRACE(token);
            predictStep(rdec, token, sr, pool);
            predictStep(dec, token, sf, pool);
            projectPrediction(rjoint, sr, pr.data(), pool);
            projectPrediction(joint, sf, pf.data(), pool);
            EXPECT_LT(maxAbsDiff(pr, pf), std::max(c.stateBound, 1e-5));
            jointLogits(rjoint, e.data(), pr.data(), lr.data(), pool);
            jointLogits(joint, e.data(), pr.data(), lf.data(), pool);
            if (c.stateBound == 0) {
                EXPECT_EQ(sr.h, sf.h);
                EXPECT_EQ(sr.c, sf.c);
                EXPECT_EQ(lr, lf);
            } else {
                for (std::size_t n = 0; n < sr.h.size(); ++n) EXPECT_LT(maxAbsDiff(sr.h[n], sf.h[n]), c.stateBound);
                EXPECT_LT(maxAbsDiff(lr, lf), c.logitBound);
            }
            if (token < 0) {  // 8 significant bits or 8-bit codes: within 1 % of the largest logit
                const auto ref = readFloats("logits0.f32");
                float largest = 0;
                for (float v : ref) largest = std::max(largest, std::fabs(v));
                EXPECT_LT(maxAbsDiff(lr, ref), 0.01f * largest);
            }
        }
    }
}

TEST(TinyModel, QuantisedCacheReplacesTheFloatFile) {
    ScratchFolder dir;
    const auto folder = dir.withTinyModel();
    ThreadPool pool(2);
    const auto first = encoderOutput(*loadModels(folder), pool);
    EXPECT_TRUE(std::filesystem::exists(folder / kQuantizedFile));
    EXPECT_FALSE(std::filesystem::exists(folder / kWeightsFile));
    EXPECT_TRUE(modelFilesPresent(folder));
    EXPECT_FALSE(modelFilesPresent(folder, EncoderPrecision::Float32));

    // A later load reads only the cache and computes the very same numbers.
    const auto second = encoderOutput(*loadModels(folder), pool);
    EXPECT_EQ(first, second);

    ScratchFolder keep;
    LoadOptions options;
    options.keepFloatWeights = true;
    loadModels(keep.withTinyModel(), options);
    EXPECT_TRUE(std::filesystem::exists(keep.path() / kWeightsFile));
    EXPECT_TRUE(std::filesystem::exists(keep.path() / kQuantizedFile));
}

// The int8 products' tasks: 4 weight panels each where that keeps the
// threads as evenly loaded as 2 would, else 2.
TEST(EncoderProducts, PanelsPerTaskKeepTheThreadsEvenlyLoaded) {
    struct Case {
        std::vector<int> panels, ranges;
        int threads, expected;
    };
    const Case cases[] = {
        {{64}, {1}, 1, 4},  // one thread: never a round to fill
        {{64}, {1}, 4, 4},  // 16 tasks, 4 rounds
        {{64}, {1}, 3, 2},  // 16 tasks take 6 rounds of 3, 32 take 11
        {{64}, {1}, 8, 4},  // 16 tasks, 2 rounds
        {{64}, {1}, 32, 2},  // 16 tasks would leave half the threads idle
        {{3}, {1}, 2, 2},  // one task of 4 panels, or two of 2 and 1
        {{64, 64, 64, 64}, {1, 1, 1, 2}, 4, 4},  // the attention's four products, positions in 2 ranges
        {{256}, {1}, 6, 4},  // 64 tasks in 11 rounds or 128 in 22: as even
        {{0}, {1}, 4, 4},  // nothing to spread
        {{64}, {1}, 0, 4},  // no threads counts as one
    };
    for (const Case& c : cases) {
        const int got = panelsPerTask(c.panels, c.ranges, c.threads);
        EXPECT_EQ(got, c.expected) << c.panels.size() << " products of " << c.panels[0] << " panels on " << c.threads
                                   << " threads";
    }
}

// Every output of a pass of int8 products is the whole product's, whatever
// the threads and so the panels per task: panels past the last whole group
// of 4, rows past one range, two products sharing their input.
TEST(EncoderProducts, Int8ProductsGiveTheSameBitsOnAnyThreads) {
    constexpr int kIn = 96, kRows = 200;
    std::deque<std::vector<std::byte>> store;
    ThreadPool one(1);
    std::vector<float> w(static_cast<std::size_t>(104) * kIn), x(static_cast<std::size_t>(kRows) * kIn), bias(104);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(0.37f * static_cast<float>(i));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::cos(0.11f * static_cast<float>(i)) * (i % 7 == 0 ? 9.0f : 1.0f);
    for (std::size_t i = 0; i < bias.size(); ++i) bias[i] = 0.01f * static_cast<float>(i);
    Linear a, b;  // 104 outputs (7 panels) and 40 (3 panels)
    a.out = 104;
    b.out = 40;
    for (Linear* l : {&a, &b}) {
        l->in = kIn;
        l->quantized = true;
        l->b = bias.data();
        l->q = quantizeInt8Weight(w.data(), l->out, kIn, store, one);
    }
    // The reference: each product's panels in one call, on the quantised input.
    tensor::Int8Rows rows;
    tensor::resize_int8_rows(kRows, kIn, tensor::int8_block, true, rows);
    tensor::quantize_int8_rows(x.data(), kIn, kIn, 0, kRows, rows);
    std::vector<float> ya(static_cast<std::size_t>(kRows) * a.out), yb(static_cast<std::size_t>(kRows) * b.out);
    tensor::int8_gemm(rows, a.q, a.b, 0, a.q.panels, ya.data(), a.out);
    tensor::int8_gemm(rows, b.q, b.b, 0, b.q.panels, yb.data(), b.out);
    for (int threads : {1, 2, 3, 4, 8}) {
        ThreadPool pool(static_cast<std::size_t>(threads));
        std::vector<float> ga(ya.size(), NAN), gb(yb.size(), NAN);
        const LinearCall calls[] = {{&a, x.data(), kRows, kIn, ga.data(), static_cast<std::size_t>(a.out)},
                                    {&b, x.data(), kRows, kIn, gb.data(), static_cast<std::size_t>(b.out)}};
        applyLinears(calls, pool);
        EXPECT_EQ(0, std::memcmp(ga.data(), ya.data(), ya.size() * sizeof(float))) << threads << " threads";
        EXPECT_EQ(0, std::memcmp(gb.data(), yb.data(), yb.size() * sizeof(float))) << threads << " threads";
    }
}

TEST(Recognizer, ConcurrentTranscriptionsEqualSequentialOnes) {
    ScratchFolder dir;
    Recognizer r(RecognizerConfig{2});
    r.initialize(loadModels(dir.withTinyModel()));
    const auto wave = readFloats("waveform.f32");
    const std::vector<float> part(wave.begin(), wave.begin() + 9600);

    auto run = [&](const std::vector<float>& samples) {
        DecoderState s = r.makeDecoderState(2);
        return r.transcribe(samples, s).text;
    };
    const std::string fullAlone = run(wave), partAlone = run(part);
    std::vector<std::string> full(4), parts(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] { full[i] = run(wave); });
        threads.emplace_back([&, i] { parts[i] = run(part); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(full[i], fullAlone);
        EXPECT_EQ(parts[i], partAlone);
    }
}

TEST(Recognizer, RefusesUseBeforeInitialisationAndForeignStates) {
    Recognizer r(RecognizerConfig{1});
    EXPECT_FALSE(r.isInitialized());
    EXPECT_THROW(r.makeDecoderState(2), PlatformException);
    DecoderState empty;
    EXPECT_THROW(r.transcribe(std::vector<float>(1600, 0.0f), empty), PlatformException);

    ScratchFolder dir;
    r.initialize(loadModels(dir.withTinyModel()));
    EXPECT_TRUE(r.isInitialized());
    EXPECT_THROW(r.makeDecoderState(3), PlatformException);
    EXPECT_EQ(r.makeDecoderState(2).layers(), 2);
    EXPECT_THROW(r.transcribe(std::vector<float>(1600, 0.0f), empty), PlatformException);
    // Too short for a single encoder frame: nothing to transcribe.
    DecoderState s = r.makeDecoderState(2);
    EXPECT_EQ(r.transcribe(std::vector<float>(100, 0.1f), s).text, "");
}

}  // namespace
}  // namespace velto::platform::speech
