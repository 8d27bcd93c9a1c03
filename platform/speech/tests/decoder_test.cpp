// TDT greedy decoding on a hand-made joint whose logits are the encoder
// frames themselves, and detokenisation.
#include <gtest/gtest.h>

#include "decoder.h"
#include "tokens.h"

namespace velto::platform::speech {
namespace {

constexpr int kVocab = 3, kBlank = 3;
const std::vector<int> kDurations{0, 1, 2, 3, 4};
constexpr int kOutputs = kVocab + 1 + 5;

// A prediction network that always outputs zero, and a joint that passes the
// encoder frame through (identity projections, ReLU, identity output).
struct PassThroughModel {
    std::vector<float> identity, zeros;
    DecoderWeights dec;
    JointWeights joint;

    PassThroughModel() : identity(kOutputs * kOutputs, 0.0f), zeros(1024, 0.0f) {
        for (int i = 0; i < kOutputs; ++i) identity[i * kOutputs + i] = 1.0f;
        dec.hidden = 2;
        dec.vocab = kVocab;
        dec.embed = zeros.data();
        dec.lstm.push_back({zeros.data(), zeros.data(), zeros.data()});
        joint.enc = {kOutputs, kOutputs, identity.data(), {}, false, zeros.data()};
        joint.pred = {kOutputs, 2, zeros.data(), {}, false, zeros.data()};
        joint.out = {kOutputs, kOutputs, identity.data(), {}, false, zeros.data()};
    }
};

std::vector<float> frame(int token, int durationIndex) {
    std::vector<float> f(kOutputs, 0.0f);
    f[token] = 1.0f;
    f[kVocab + 1 + durationIndex] = 1.0f;
    return f;
}

TEST(TdtGreedy, FollowsDurationsBlanksAndTheSymbolLimit) {
    PassThroughModel m;
    std::vector<float> enc;
    for (const auto& f : {frame(kBlank, 2),  // skips frame 1
                          frame(0, 1),  // never visited
                          frame(1, 0),  // emits until the limit, then moves on by one
                          frame(kBlank, 0),  // a blank never stays on its frame
                          frame(2, 1), frame(0, 4)})
        enc.insert(enc.end(), f.begin(), f.end());
    ThreadPool pool(1);
    struct Want {
        int id, frame, duration;
    };
    const std::vector<Want> want{{1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {2, 4, 1}, {0, 5, 4}};
    // The call's own projection buffer, and a kept one holding a longer pass's.
    std::vector<float> kept(1000, 99.0f);
    for (std::vector<float>* projected : {static_cast<std::vector<float>*>(nullptr), &kept}) {
        LstmState state = freshLstmState(m.dec);
        const auto tokens = decodeGreedy(m.joint, m.dec, kDurations, 3, enc, 6, state, pool, projected);
        ASSERT_EQ(tokens.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(tokens[i].id, want[i].id) << i;
            EXPECT_EQ(tokens[i].frame, want[i].frame) << i;
            EXPECT_EQ(tokens[i].duration, want[i].duration) << i;
        }
    }
}

TEST(TdtGreedy, NoFramesNoTokens) {
    PassThroughModel m;
    ThreadPool pool(1);
    LstmState state = freshLstmState(m.dec);
    EXPECT_TRUE(decodeGreedy(m.joint, m.dec, kDurations, 10, {}, 0, state, pool).empty());
}

TEST(Detokenize, PiecesBytesAndTrimming) {
    const std::vector<std::string> vocab{"\xE2\x96\x81the",
                                         "\xE2\x96\x81"
                                         "cat",
                                         "s",
                                         "<0xC3>",
                                         "<0xA9>",
                                         "\xE2\x96\x81",
                                         "<0x41>",
                                         "\xE2\x96\x81\xC3\xA9t\xC3\xA9"};
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {{0, 1, 2}, "the cats"},
             {{5, 0, 5}, "the"},  // spaces at both ends go
             {{0, 5, 1}, "the  cat"},  // inner ones stay
             {{1, 3, 4}, "cat\xC3\xA9"},  // two byte pieces make one character
             {{1, 3}, "cat\xEF\xBF\xBD"},  // an unfinished one becomes U+FFFD
             {{6, 7}, "A \xC3\xA9t\xC3\xA9"},
             {{0, 8, 99, -1}, "the"},  // ids outside the vocabulary (the blank) are skipped
             {{}, ""},
         })
        EXPECT_EQ(detokenize(vocab, c.ids), c.text);
}

}  // namespace
}  // namespace velto::platform::speech
