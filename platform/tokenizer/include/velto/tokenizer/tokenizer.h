// Hugging Face tokenizer files (tokenizer.json, tokenizer_config.json) and
// chat-template rendering. Byte-level BPE as the Qwen3 models use it; any
// component of another kind fails loading with an error naming it.
//
// A Tokenizer is immutable after loading: copies share the tables and every
// const operation may run on any thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/platform/error.h"
#include "velto/tokenizer/value.h"

namespace velto::tokenizer {

// Errors are velto::platform::PlatformException in this domain.
inline constexpr std::string_view error_domain = "velto.tokenizer";

enum class ErrorCode : std::int64_t {
    FileUnreadable = 1,  // a file could not be read (underlying: posix)
    InvalidFile = 2,  // malformed JSON or a missing / ill-typed field
    Unsupported = 3,  // a model, normalizer, pre-tokenizer... we do not implement
    MissingChatTemplate = 4,
    TemplateSyntax = 5,  // the chat template does not parse
    TemplateRender = 6,  // rendering failed (type error, raise_exception, limits)
    SplitTooSlow = 7,  // the split pattern ran past its step budget on a text
};

// Thrown by apply_chat_template when the tokenizer has no chat template.
class MissingChatTemplateError : public platform::PlatformException {
public:
    MissingChatTemplateError();
};

using TokenId = std::int32_t;

struct ChatMessage {
    std::string role;
    std::string content;
};

class Tokenizer {
public:
    // Reads tokenizer.json and tokenizer_config.json from the folder; a
    // chat_template.jinja beside them takes precedence over the config's
    // chat_template. A template that is not valid UTF-8 fails loading
    // (InvalidFile, naming the file).
    static Tokenizer from_folder(const std::filesystem::path& folder);
    // The same from file contents (config may be empty). Useful in tests.
    static Tokenizer from_json(std::string_view tokenizer_json, std::string_view config_json = {},
                               std::optional<std::string> chat_template = std::nullopt);

    // add_special_tokens adds what the post-processor adds (nothing for
    // byte-level files). Throws SplitTooSlow when a split pattern backtracks
    // past its budget of steps (which grows with the text) instead of hanging.
    std::vector<TokenId> encode(std::string_view text, bool add_special_tokens = true) const;
    // Invalid UTF-8 in the decoded bytes becomes U+FFFD.
    std::string decode(std::span<const TokenId> ids, bool skip_special_tokens = false) const;

    std::optional<TokenId> token_to_id(std::string_view token) const;
    std::optional<std::string> id_to_token(TokenId id) const;
    // Number of ids in use (vocabulary and added tokens; highest id + 1).
    std::size_t vocab_size() const;
    bool is_special(TokenId id) const;

    // From tokenizer_config.json; empty when not set.
    const std::optional<std::string>& bos_token() const;
    const std::optional<std::string>& eos_token() const;
    const std::optional<std::string>& unk_token() const;
    const std::optional<std::string>& pad_token() const;
    std::optional<TokenId> bos_token_id() const;
    std::optional<TokenId> eos_token_id() const;
    std::optional<TokenId> unk_token_id() const;

    bool has_chat_template() const;
    const std::optional<std::string>& chat_template() const;

    // Renders the chat template. messages: objects with at least "role" and
    // "content"; tools: none, or a list of tool descriptions; context: extra
    // variables (for example {"enable_thinking", false}). Throws
    // MissingChatTemplateError, or a PlatformException with TemplateSyntax /
    // TemplateRender.
    std::string apply_chat_template(const std::vector<Value>& messages,
                                    const std::optional<std::vector<Value>>& tools = std::nullopt,
                                    const Value::Object& context = {}, bool add_generation_prompt = true) const;
    std::string apply_chat_template(const std::vector<ChatMessage>& messages,
                                    const std::optional<std::vector<Value>>& tools = std::nullopt,
                                    const Value::Object& context = {}, bool add_generation_prompt = true) const;

    // Raw bytes a token stands for (the byte-level map undone, for added
    // tokens too: their ASCII maps to itself). Empty for an unknown id.
    std::string token_bytes(TokenId id) const;

    struct Impl;

private:
    explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// Incremental decoding for streamed generation: push ids one by one; each
// call returns the text that became complete (a multi-byte character split
// over tokens waits for its last byte). finish() returns what is left, with
// an incomplete tail as U+FFFD. Concatenating every output equals decode().
class StreamDecoder {
public:
    explicit StreamDecoder(Tokenizer tokenizer, bool skip_special_tokens = false);
    std::string push(TokenId id);
    std::string finish();

private:
    Tokenizer tokenizer_;
    bool skip_special_;
    std::string pending_;
};

}  // namespace velto::tokenizer
