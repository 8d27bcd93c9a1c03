// The whole road of a clean-up model: the hub client downloads a snapshot
// from the loopback hub, the factory loads the real Qwen3 tokenizer files and
// a tiny random model over that vocabulary, and a chat session answers.
#include "velto/hub/hub.h"
#include "velto/hub/testing/server.h"
#include "velto/llm/runtime.h"
#include "velto/llm/testing/tiny_model.h"
#include "velto/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vl = velto::llm;
namespace fs = std::filesystem;
namespace pe = velto::platform;

namespace {

const fs::path kFixtures = VELTO_QWEN3_DIR;

// Adapters of the kind the application puts between the runtime and the
// hub client and tokenizer libraries.
class HubDownloader : public vl::Downloader {
public:
    explicit HubDownloader(velto::hub::Client& client) : client_(client) {}
    fs::path download(const std::string& id, const std::optional<std::string>& revision,
                      const std::vector<std::string>& patterns, bool, const vl::ProgressCallback& progress) override {
        const auto repo = velto::hub::parse_repo_id(id);
        if (!repo) pe::raise(vl::invalid_repository_id_error(id));
        velto::hub::SnapshotRequest req;
        req.revision = revision.value_or("main");
        req.patterns = patterns;
        req.progress = [progress](const velto::hub::Progress& p) {
            if (progress) progress({p.total, p.completed});
        };
        return client_.snapshot(*repo, req);
    }

private:
    velto::hub::Client& client_;
};

class LibraryTokenizer : public vl::Tokenizer {
public:
    explicit LibraryTokenizer(velto::tokenizer::Tokenizer t) : t_(std::move(t)) {}
    std::vector<vl::TokenId> encode(std::string_view text, bool special) const override {
        return t_.encode(text, special);
    }
    std::string decode(std::span<const vl::TokenId> ids, bool skip) const override { return t_.decode(ids, skip); }
    std::optional<vl::TokenId> convert_token_to_id(std::string_view s) const override { return t_.token_to_id(s); }
    std::optional<std::string> convert_id_to_token(vl::TokenId id) const override { return t_.id_to_token(id); }
    std::optional<std::string> bos_token() const override { return t_.bos_token(); }
    std::optional<std::string> eos_token() const override { return t_.eos_token(); }
    std::optional<std::string> unknown_token() const override { return t_.unk_token(); }
    std::vector<vl::TokenId> apply_chat_template(const std::vector<vl::Value>& messages,
                                                 const std::optional<std::vector<vl::Value>>& tools,
                                                 const vl::Value::Object& context) const override {
        try {
            return t_.encode(t_.apply_chat_template(messages, tools, context), false);
        } catch (const velto::tokenizer::MissingChatTemplateError&) {
            pe::raise(vl::missing_chat_template_error());
        }
    }

private:
    velto::tokenizer::Tokenizer t_;
};

class LibraryLoader : public vl::TokenizerLoader {
public:
    std::shared_ptr<const vl::Tokenizer> load(const fs::path& folder) override {
        return std::make_shared<LibraryTokenizer>(velto::tokenizer::Tokenizer::from_folder(folder));
    }
};

}  // namespace

TEST(EndToEnd, DownloadLoadAndAnswerThroughTheHub) {
    const fs::path root = fs::temp_directory_path() / ("velto_llm_e2e_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path repo = root / "repo";
    vl::testing::TinyModelSpec spec;
    spec.vocab = 151936;
    spec.eos_token_ids = {151645, 151643};
    vl::testing::write_model(repo, spec);
    for (const char* f : {"tokenizer.json", "tokenizer_config.json"}) fs::copy_file(kFixtures / f, repo / f);
    std::ofstream(repo / "README.md") << "not downloaded: no pattern matches it\n";

    velto::hub::testing::HubServer server;
    server.add_repo("mlx-community/Qwen3-1.7B-4bit", repo);
    velto::hub::ClientConfig cfg;
    cfg.endpoint = server.endpoint();
    cfg.cache_root = root / "cache";
    velto::hub::Client client(cfg);
    HubDownloader downloader(client);
    LibraryLoader loader;

    std::vector<vl::Progress> reports;
    vl::ModelConfiguration config;
    config.id = "mlx-community/Qwen3-1.7B-4bit";
    config.threads = 2;
    vl::ModelConfiguration bad;
    bad.id = "no-owner";
    auto container = vl::LlmModelFactory::shared().load(downloader, loader, config, false,
                                                        [&](const vl::Progress& p) { reports.push_back(p); });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().completed, reports.back().total);
    EXPECT_GT(reports.back().total, std::int64_t(fs::file_size(repo / "model.safetensors")));
    for (const auto& r : server.requests()) EXPECT_EQ(r.target.find("README"), std::string::npos) << r.target;

    auto stops = container->stop_tokens();
    std::sort(stops.begin(), stops.end());
    EXPECT_EQ(stops, (std::vector<vl::TokenId>{151643, 151645}));

    const std::string system = "Clean up the dictated text.", user = "um so send it to anna tomorrow";
    const vl::GenerateParameters params{.max_tokens = 12, .temperature = 0.0f};
    vl::ChatSession session(container, system, params, {{"enable_thinking", false}});
    const std::string answer = session.respond(user);

    // The same generation by hand: the template's prompt with an empty think block.
    const auto& tok = container->tokenizer();
    const auto prompt = tok.apply_chat_template({vl::Value::object({{"role", "system"}, {"content", system}}),
                                                 vl::Value::object({{"role", "user"}, {"content", user}})},
                                                std::nullopt, {{"enable_thinking", false}});
    const std::string rendered = tok.decode(prompt, false);
    EXPECT_EQ(rendered, "<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n" + user +
                            "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
    EXPECT_EQ(prompt.front(), 151644);
    container->clear_cache();
    const auto r = container->generate(prompt, params);
    EXPECT_EQ(answer, tok.decode(r.tokens, false));
    EXPECT_FALSE(r.tokens.empty());

    // A warmed session's instructions serve a first prompt up to where its message starts.
    container->clear_cache();
    vl::ChatSession(container, system, params, {{"enable_thinking", false}}).warm();
    const auto warmed = container->generate(prompt, params);
    const auto head = tok.encode("<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n", false);
    EXPECT_GE(warmed.reused_prompt_tokens, head.size());
    EXPECT_LT(warmed.reused_prompt_tokens, prompt.size());
    EXPECT_EQ(warmed.tokens, r.tokens);

    // A second load answers from the cache; a bad identifier never reaches the network.
    server.clear_requests();
    EXPECT_THROW(vl::LlmModelFactory::shared().load(downloader, loader, bad, false, {}), pe::PlatformException);
    EXPECT_TRUE(server.requests().empty());
    try {
        vl::Cancellation cancel;
        cancel.cancel();
        vl::LlmModelFactory::shared().load(downloader, loader, config, false, {}, &cancel);
        ADD_FAILURE();
    } catch (const pe::PlatformException& e) {
        EXPECT_TRUE(e.error().in(pe::domain::cancellation));
    }
    fs::remove_all(root);
}
