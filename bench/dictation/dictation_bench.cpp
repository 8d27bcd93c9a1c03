// One dictation from key release to paste, on random weights of the real
// shapes: the final speech pass over 10 s of audio (the recogniser's shapes
// of bench/speech), then the clean-up (the catalogue's clean-up model shapes
// of bench/llm): its prompt after the warm system prefix, and the answer,
// token by token and with drafting. Prints each part and their sum, measured
// back to back, at 4 threads and then at 1. The paste itself (a clipboard
// write and a keystroke) is left out.
//
// The transcripts are the dictations of bench/llm of 25 to 40 words, what
// about 10 s of speech holds; each figure is the mean over them. Random
// weights write neither the transcript nor the answer: the speech pass runs
// over a test signal, and the clean-up answers with the transcript's own
// tokens. That is the bench's assumption for drafting (a clean-up keeps most
// of the words as they came): a draft counts as kept when it is the next
// transcript token, and the share kept is printed beside the figure.
//
//   velto_dictation_bench [--threads N] [--draft N] [--rounds N] [--speech-model DIR] [--llm-model DIR]
//
// --threads: one count instead of 4 and 1. --draft: drafts checked a pass
// instead of the runtime's own rule for this processor. --rounds: each part
// of each road the fastest of N runs (default 1), for a shared host. A model
// folder named is generated when it holds no model and kept, so later runs
// skip the generation; without one a temporary folder is generated and removed.
#include "bench_model.h"
#include "cleanup_run.h"
#include "generated_model.h"
#include "velto/llm/model.h"
#include "velto/llm/runtime.h"
#include "velto/llm/testing/tiny_model.h"
#include "velto/platform/speech/recognizer.h"
#include "velto/tensor/linalg.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace sp = velto::platform::speech;
namespace vb = velto::bench;
namespace vl = velto::llm;
namespace vt = velto::tensor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kAudioSeconds = 10;
constexpr std::size_t kFewestWords = 25, kMostWords = 40;
// What a dictation of this length should take at 4 threads.
constexpr double kGoalTokenByToken = 1.8, kGoalDrafting = 1.0;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::size_t words(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

// A folder removed at exit unless it was named.
struct Folder {
    fs::path path;
    bool temporary = false;
    ~Folder() {
        if (temporary) fs::remove_all(path);
    }
};

struct Models {
    std::shared_ptr<const sp::LoadedModels> speech;
    std::shared_ptr<const vl::Model> llm;
};

struct Road {
    double speech = 0;
    vb::DictationRun cleanup;
    std::size_t new_prompt_tokens = 0, cached_tokens = 0, pieces = 0, dictations = 0;
};

// Every dictation's road at `threads` threads, summed; each part of a road
// the fastest of `rounds`.
Road run_roads(const Models& m, std::size_t threads, std::size_t draft, std::size_t rounds,
               const std::vector<vb::Dictation>& dictations, const vb::CleanupPrompt& prompt) {
    sp::Recognizer recognizer(sp::RecognizerConfig{int(threads)});
    recognizer.initialize(m.speech);
    const auto audio = vb::speech::benchAudio(kAudioSeconds);
    {
        // Live previews have run over most of the audio before the key is released.
        sp::DecoderState state = recognizer.makeDecoderState(2);
        recognizer.transcribe(audio, state);
    }
    vt::ThreadPool pool(threads);
    auto cache = m.llm->make_cache();
    const auto warm = prompt.render("");
    std::vector<float> logits(m.llm->config().vocab_size);
    m.llm->prefill(warm, cache, logits.data(), pool);

    std::vector<Road> best(dictations.size());
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < dictations.size(); ++i) {
            Road r;
            sp::DecoderState state = recognizer.makeDecoderState(2);
            const auto t0 = Clock::now();
            r.pieces = recognizer.transcribe(audio, state).tokens.size();
            r.speech = seconds_since(t0);

            const auto tokens = prompt.render(dictations[i].transcript);
            while (r.cached_tokens < warm.size() && r.cached_tokens < tokens.size() &&
                   tokens[r.cached_tokens] == warm[r.cached_tokens])
                ++r.cached_tokens;
            r.new_prompt_tokens = tokens.size() - r.cached_tokens;
            r.cleanup = vb::run_dictation(*m.llm, cache, warm.size(), tokens, prompt.answer(dictations[i].transcript),
                                          draft, pool);
            Road& b = best[i];
            if (round > 0) {
                r.speech = std::min(r.speech, b.speech);
                r.cleanup.first_token = std::min(r.cleanup.first_token, b.cleanup.first_token);
                r.cleanup.plain = std::min(r.cleanup.plain, b.cleanup.plain);
                r.cleanup.drafted = std::min(r.cleanup.drafted, b.cleanup.drafted);
            }
            b = r;
        }
    }
    Road sum;
    for (const Road& r : best) {
        sum.speech += r.speech;
        sum.cleanup += r.cleanup;
        sum.new_prompt_tokens += r.new_prompt_tokens;
        sum.cached_tokens += r.cached_tokens;
        sum.pieces += r.pieces;
    }
    sum.dictations = best.size();
    return sum;
}

void print(const Road& r, std::size_t threads, std::size_t draft, bool draft_given, std::size_t rounds) {
    const double n = double(r.dictations), speech = r.speech / n, first = r.cleanup.first_token / n,
                 plain = r.cleanup.plain / n, drafted = r.cleanup.drafted / n,
                 answer = double(r.cleanup.answer_tokens) / n;
    const char* bytes = vt::byte_products_name();
    std::printf(
        "dictation road, %zu thread%s (%s kernels, prompt products in %s): %zu dictations of %zu to %zu words, "
        "%.0f s of audio each; each part the fastest of %zu round%s\n",
        threads, threads == 1 ? "" : "s", vt::kernel_name(), bytes ? bytes : "floats", r.dictations, kFewestWords,
        kMostWords, kAudioSeconds, rounds, rounds == 1 ? "" : "s");
    std::printf("  speech pass over %.0f s: %.3f s (%.0f pieces on random weights)\n", kAudioSeconds, speech,
                double(r.pieces) / n);
    std::printf("  clean-up, first token after the warm prefix: %.3f s (%.1f new prompt tokens after %.0f cached)\n",
                first, double(r.new_prompt_tokens) / n, double(r.cached_tokens) / n);
    std::printf("  clean-up, %.1f answer tokens token by token: %.3f s (%.1f tokens/s)\n", answer, plain,
                answer / plain);
    if (draft == 0) {
        std::printf("  clean-up, the answer with drafting: %.3f s (no drafts: %s; one checked token a pass)\n", drafted,
                    draft_given ? "--draft 0" : "the runtime's rule drafts none on this processor");
    } else {
        std::printf(
            "  clean-up, the answer with drafting (up to %zu a pass, %s): %.3f s (%.1f tokens/s); %.0f %% of %zu "
            "drafted tokens kept, on the assumption that the answer is the transcript\n",
            draft, draft_given ? "--draft" : "the runtime's rule", drafted, answer / drafted,
            100.0 * double(r.cleanup.accepted_tokens) / double(std::max<std::size_t>(1, r.cleanup.drafted_tokens)),
            r.cleanup.drafted_tokens);
    }
    const auto paste = [&](const char* how, double seconds, double goal) {
        std::printf("  key release -> paste, %s: %.3f s", how, seconds);
        if (threads == 4) std::printf(" (goal at 4 threads: %.1f s)", goal);
        std::printf("\n");
    };
    paste("token by token", speech + first + plain, kGoalTokenByToken);
    paste("with drafting", speech + first + drafted, kGoalDrafting);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> thread_counts{4, 1};
    std::optional<std::size_t> draft_given;
    std::size_t rounds = 1;
    Folder speech_dir, llm_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--threads")) thread_counts = {std::stoul(argv[i + 1])};
        if (!std::strcmp(argv[i], "--draft")) draft_given = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max<std::size_t>(1, std::stoul(argv[i + 1]));
        if (!std::strcmp(argv[i], "--speech-model")) speech_dir.path = argv[i + 1];
        if (!std::strcmp(argv[i], "--llm-model")) llm_dir.path = argv[i + 1];
    }
    if (speech_dir.path.empty()) {
        speech_dir.path = fs::temp_directory_path() / ("velto-dictation-bench-speech-" + std::to_string(::getpid()));
        speech_dir.temporary = true;
    }
    if (!sp::modelFilesPresent(speech_dir.path)) {
        const auto t0 = Clock::now();
        vb::speech::writeBenchModel(speech_dir.path, {});
        std::printf("generated the speech model of the real shapes in %.1f s\n", seconds_since(t0));
    }
    std::optional<vb::GeneratedModel> generated;
    if (llm_dir.path.empty()) {
        llm_dir.path = generated.emplace().folder();
    } else if (!fs::exists(llm_dir.path / "config.json")) {
        vl::testing::write_model(llm_dir.path, vl::testing::qwen3_1_7b_shapes());
    }

    auto t0 = Clock::now();
    const Models models{sp::loadModels(speech_dir.path), vl::Model::load(llm_dir.path)};
    std::printf("loaded both models in %.1f s\n", seconds_since(t0));

    const vb::CleanupPrompt prompt(VELTO_QWEN3_DIR);
    std::vector<vb::Dictation> dictations;
    for (auto& d : vb::read_dictations(VELTO_LLM_DICTATIONS))
        if (const std::size_t n = words(d.transcript); n >= kFewestWords && n <= kMostWords)
            dictations.push_back(std::move(d));

    for (const std::size_t threads : thread_counts) {
        // What generate() drafts when the parameters name no count: the runtime's rule on the costs measured here.
        std::size_t draft = 0;
        if (draft_given) {
            draft = *draft_given;
        } else {
            vt::ThreadPool pool(threads);
            const std::vector<double> costs = models.llm->step_seconds(vl::kMostDrafts + 1, pool);
            draft = vl::drafts_that_pay(costs, vl::kDraftAcceptance);
            // What the rule saw, so a run that drafts less than another says why.
            std::printf("the runtime's rule, %zu thread%s: a pass checking 1 to %zu drafts costs", threads,
                        threads == 1 ? "" : "s", costs.size() - 1);
            for (std::size_t d = 1; d < costs.size(); ++d)
                std::printf("%s %.2fx", d == 1 ? "" : ",", costs[d] / costs[0]);
            std::printf(" one token; at %.0f %% kept it drafts %zu a pass\n", 100.0 * vl::kDraftAcceptance, draft);
        }
        print(run_roads(models, threads, draft, rounds, dictations, prompt), threads, draft, draft_given.has_value(),
              rounds);
    }
    return 0;
}
