#include "velto/tokenizer/tokenizer.h"

#include <simdjson.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <unordered_map>

#include "bpe_table.h"
#include "pretokenize.h"
#include "utf8.h"
#include "velto/tokenizer/jinja.h"

namespace velto::tokenizer {

using platform::Error;
using platform::PlatformException;

namespace {

[[noreturn]] void fail(ErrorCode code, std::string description, std::shared_ptr<const Error> underlying = nullptr) {
    platform::raise(platform::make_error(error_domain, static_cast<std::int64_t>(code), std::move(description),
                                         std::move(underlying)));
}

[[noreturn]] void invalid(const std::string& what) { fail(ErrorCode::InvalidFile, "Invalid tokenizer file: " + what); }
[[noreturn]] void unsupported(const std::string& what) {
    fail(ErrorCode::Unsupported, "Unsupported tokenizer: " + what);
}

// GPT-2's byte-to-character map: printable Latin-1 bytes map to themselves,
// the other 68 bytes, in order, to U+0100 onwards.
struct ByteMap {
    std::array<char32_t, 256> to_char{};
    std::array<int, 0x144> to_byte{};
    ByteMap() {
        to_byte.fill(-1);
        char32_t next = 0x100;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            to_char[b] = printable ? static_cast<char32_t>(b) : next++;
            to_byte[to_char[b]] = b;
        }
    }
};

const ByteMap& byte_map() {
    static const ByteMap m;
    return m;
}

std::string byte_level(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) utf8::append(out, byte_map().to_char[b]);
    return out;
}

// The inverse of byte_level; a string with a character outside the map
// stands for its own UTF-8 bytes.
std::string unbyte_level(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = utf8::next(s, i);
        const int b = c < byte_map().to_byte.size() ? byte_map().to_byte[c] : -1;
        if (b < 0) return std::string(s);
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    std::string data;
    bool ok = f != nullptr;
    if (ok) {
        char buf[1 << 16];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
        ok = !std::ferror(f.get());
    }
    if (!ok) {
        const int err = errno;
        fail(ErrorCode::FileUnreadable, "Cannot read " + path.string() + ": " + std::strerror(err),
             std::make_shared<const Error>(platform::posix_error(err, std::strerror(err))));
    }
    return data;
}

std::string_view as_string(simdjson::dom::element e, const char* what) {
    std::string_view s;
    if (e.get_string().get(s)) invalid(std::string(what) + " is not a string");
    return s;
}

// A field that must be absent, null or equal to `expected`.
bool is_null_or_absent(simdjson::dom::object o, const char* key) {
    simdjson::dom::element e;
    return o[key].get(e) != simdjson::SUCCESS || e.is_null();
}

bool flag(simdjson::dom::object o, const char* key, bool fallback = false) {
    simdjson::dom::element e;
    if (o[key].get(e) != simdjson::SUCCESS || e.is_null()) return fallback;
    bool b;
    if (e.get_bool().get(b)) invalid(std::string("\"") + key + "\" is not a boolean");
    return b;
}

std::string_view type_of(simdjson::dom::object o, const char* what) {
    simdjson::dom::element e;
    if (o["type"].get(e)) invalid(std::string(what) + " has no type");
    return as_string(e, what);
}

struct AddedToken {
    TokenId id;
    std::string content;
    bool special;
    bool normalized;
};

// Leftmost-longest matching of a set of literal strings, on a byte trie.
class AddedMatcher {
public:
    void add(const AddedToken* t) {
        std::int32_t node = 0;
        for (const char c : t->content) {
            auto& kids = nodes_[static_cast<std::size_t>(node)].children;
            const auto b = static_cast<unsigned char>(c);
            auto it = std::lower_bound(kids.begin(), kids.end(), b,
                                       [](const auto& k, unsigned char x) { return k.first < x; });
            if (it == kids.end() || it->first != b) {
                it = kids.insert(it, {b, static_cast<std::int32_t>(nodes_.size())});
                const std::int32_t child = it->second;  // before nodes_ grows
                nodes_.emplace_back();
                node = child;
            } else {
                node = it->second;
            }
        }
        if (!nodes_[static_cast<std::size_t>(node)].token) nodes_[static_cast<std::size_t>(node)].token = t;
        first_[static_cast<unsigned char>(t->content[0])] = true;
    }

    // Calls span(text) for text between tokens and token(t) for each match.
    template <class Span, class Token>
    void split(std::string_view text, Span&& span, Token&& token) const {
        std::size_t last = 0;
        for (std::size_t i = 0; i < text.size();) {
            if (!first_[static_cast<unsigned char>(text[i])]) {
                ++i;
                continue;
            }
            const AddedToken* found = nullptr;
            std::size_t found_len = 0;
            std::int32_t node = 0;
            for (std::size_t j = i; j < text.size(); ++j) {
                node = child(node, static_cast<unsigned char>(text[j]));
                if (node < 0) break;
                if (const AddedToken* t = nodes_[static_cast<std::size_t>(node)].token) {
                    found = t;
                    found_len = j + 1 - i;
                }
            }
            if (!found) {
                ++i;
                continue;
            }
            if (i > last) span(text.substr(last, i - last));
            token(*found);
            i += found_len;
            last = i;
        }
        if (last < text.size()) span(text.substr(last));
    }

private:
    struct Node {
        std::vector<std::pair<unsigned char, std::int32_t>> children;  // sorted by byte
        const AddedToken* token = nullptr;
    };

    std::int32_t child(std::int32_t node, unsigned char b) const {
        const auto& kids = nodes_[static_cast<std::size_t>(node)].children;
        const auto it =
            std::lower_bound(kids.begin(), kids.end(), b, [](const auto& k, unsigned char x) { return k.first < x; });
        return it != kids.end() && it->first == b ? it->second : -1;
    }

    std::vector<Node> nodes_ = std::vector<Node>(1);
    std::array<bool, 256> first_{};
};

std::optional<std::string> special_token_field(simdjson::dom::object config, const char* key) {
    simdjson::dom::element e;
    if (config[key].get(e) != simdjson::SUCCESS || e.is_null()) return std::nullopt;
    std::string_view s;
    if (!e.get_string().get(s)) return std::string(s);
    simdjson::dom::element content;
    if (e.is_object() && !e[("content")].get(content)) return std::string(as_string(content, key));
    invalid(std::string("tokenizer_config.json: \"") + key + "\" is neither a string nor a token");
}

}  // namespace

MissingChatTemplateError::MissingChatTemplateError()
    : PlatformException(platform::make_error(error_domain, static_cast<std::int64_t>(ErrorCode::MissingChatTemplate),
                                             "This tokenizer has no chat template.")) {}

struct Tokenizer::Impl {
    detail::StringTable vocab;  // id -> token string (byte-level characters)
    detail::StringIndex vocab_ids;
    std::vector<AddedToken> added;
    std::unordered_map<std::string_view, TokenId> added_ids;
    std::vector<const AddedToken*> added_by_id;  // id -> added token or null
    AddedMatcher raw_matcher, normalized_matcher;
    std::array<TokenId, 256> byte_ids{};
    detail::MergeTable merges;
    bool nfc = false;
    bool ignore_merges = false;
    std::optional<TokenId> model_unk;
    std::vector<std::unique_ptr<detail::Splitter>> splitters;

    std::optional<std::string> bos, eos, unk, pad;
    std::optional<std::string> chat_template;
    std::shared_ptr<const jinja::Template> compiled_template;
    std::optional<Error> template_error;

    void load_model(simdjson::dom::object model);
    void load_normalizer(simdjson::dom::element e);
    void load_pre_tokenizer(simdjson::dom::element e, bool& byte_level_seen);
    void load_added(simdjson::dom::array tokens);
    void bpe(std::string_view piece, std::vector<TokenId>& out) const;
    void encode_span(std::string_view span, std::vector<TokenId>& out) const;
    std::optional<TokenId> lookup(std::string_view token) const {
        if (auto it = added_ids.find(token); it != added_ids.end()) return it->second;
        return vocab_ids.find(token);
    }
};

void Tokenizer::Impl::load_model(simdjson::dom::object model) {
    const std::string_view type = type_of(model, "model");
    if (type != "BPE") unsupported("model type \"" + std::string(type) + "\"");
    {
        simdjson::dom::element d;
        if (model["dropout"].get(d) == simdjson::SUCCESS && !d.is_null()) {
            double v = 0;
            if (d.get_double().get(v) || v != 0.0) unsupported("BPE dropout");
        }
    }
    if (flag(model, "byte_fallback")) unsupported("BPE byte_fallback");
    for (const char* key : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        simdjson::dom::element e;
        if (model[key].get(e) == simdjson::SUCCESS && !e.is_null() && !as_string(e, key).empty())
            unsupported(std::string("BPE ") + key);
    }
    ignore_merges = flag(model, "ignore_merges");

    simdjson::dom::object vocab_obj;
    if (model["vocab"].get_object().get(vocab_obj)) invalid("model.vocab is not an object");
    std::vector<std::pair<std::string_view, std::int64_t>> entries;
    entries.reserve(vocab_obj.size());
    std::int64_t max_id = -1;
    for (auto [key, value] : vocab_obj) {
        std::int64_t id;
        if (value.get_int64().get(id) || id < 0 || id > 0x7FFFFFFF)
            invalid("vocabulary id of \"" + std::string(key) + "\"");
        entries.emplace_back(key, id);
        max_id = std::max(max_id, id);
    }
    if (max_id > static_cast<std::int64_t>(entries.size()) * 4 + 1024) invalid("vocabulary ids are too sparse");
    std::vector<bool> seen(static_cast<std::size_t>(max_id + 1), false);
    for (const auto& [key, id] : entries) {
        if (seen[id]) invalid("vocabulary id " + std::to_string(id) + " is used twice");
        if (key.empty()) invalid("the vocabulary has an empty token");
        seen[id] = true;
    }
    vocab.build(entries, seen.size());
    vocab_ids.reset(&vocab, entries.size());
    for (std::size_t id = 0; id < vocab.size(); ++id)
        if (seen[id] && !vocab_ids.insert(static_cast<TokenId>(id)))
            invalid("token \"" + std::string(vocab[id]) + "\" appears twice");

    simdjson::dom::element unk_e;
    if (model["unk_token"].get(unk_e) == simdjson::SUCCESS && !unk_e.is_null()) {
        model_unk = vocab_ids.find(as_string(unk_e, "model.unk_token"));
        if (!model_unk) invalid("model.unk_token is not in the vocabulary");
    }

    simdjson::dom::array merges_arr;
    if (model["merges"].get_array().get(merges_arr)) invalid("model.merges is not a list");
    // Three passes so that the table lookups, which miss the cache, can be
    // prefetched a few merges ahead: split and hash, resolve ids, insert.
    struct Key {
        std::string_view left, right;
        std::uint32_t hl, hr, hj;
    };
    std::vector<Key> keys;
    keys.reserve(merges_arr.size());
    for (simdjson::dom::element m : merges_arr) {
        Key k;
        std::string_view line;
        if (!m.get_string().get(line)) {
            const auto space = line.find(' ');
            if (space == std::string_view::npos || line.find(' ', space + 1) != std::string_view::npos)
                invalid("merge \"" + std::string(line) + "\" is not two tokens");
            k.left = line.substr(0, space);
            k.right = line.substr(space + 1);
        } else {
            simdjson::dom::array pair;
            if (m.get_array().get(pair) || pair.size() != 2) invalid("a merge is neither a string nor a pair");
            k.left = as_string(pair.at(0), "merge");
            k.right = as_string(pair.at(1), "merge");
        }
        using SI = detail::StringIndex;
        const std::uint64_t left_state = SI::feed(SI::seed, k.left);
        k.hl = SI::fold(left_state);
        k.hr = SI::hash(k.right);
        k.hj = SI::fold(SI::feed(left_state, k.right));
        keys.push_back(k);
    }
    constexpr std::size_t ahead = 16;
    std::vector<std::array<TokenId, 3>> ids(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + ahead < keys.size()) {
            const Key& p = keys[i + ahead];
            vocab_ids.prefetch(p.hl);
            vocab_ids.prefetch(p.hr);
            vocab_ids.prefetch(p.hj);
        }
        const Key& k = keys[i];
        const auto l = vocab_ids.find(k.left, {}, k.hl), r = vocab_ids.find(k.right, {}, k.hr);
        if (!l || !r)
            invalid("merge \"" + std::string(k.left) + " " + std::string(k.right) +
                    "\" uses a token outside the vocabulary");
        const auto j = vocab_ids.find(k.left, k.right, k.hj);
        if (!j) invalid("merge result \"" + std::string(k.left) + std::string(k.right) + "\" is not in the vocabulary");
        ids[i] = {*l, *r, *j};
    }
    merges.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i + ahead < ids.size()) merges.prefetch(ids[i + ahead][0], ids[i + ahead][1]);
        merges.insert(ids[i][0], ids[i][1], static_cast<std::uint32_t>(i), ids[i][2]);
    }
}

void Tokenizer::Impl::load_normalizer(simdjson::dom::element e) {
    if (e.is_null()) return;
    simdjson::dom::object o;
    if (e.get_object().get(o)) invalid("normalizer is not an object");
    const std::string_view type = type_of(o, "normalizer");
    if (type == "NFC") {
        nfc = true;
    } else if (type == "Sequence") {
        simdjson::dom::array list;
        if (o["normalizers"].get_array().get(list)) invalid("normalizer Sequence has no list");
        for (auto n : list) load_normalizer(n);
    } else {
        unsupported("normalizer \"" + std::string(type) + "\"");
    }
}

void Tokenizer::Impl::load_pre_tokenizer(simdjson::dom::element e, bool& byte_level_seen) {
    if (e.is_null()) return;
    simdjson::dom::object o;
    if (e.get_object().get(o)) invalid("pre_tokenizer is not an object");
    const std::string_view type = type_of(o, "pre_tokenizer");
    if (byte_level_seen) unsupported("pre-tokenizer \"" + std::string(type) + "\" after ByteLevel");
    if (type == "Sequence") {
        simdjson::dom::array list;
        if (o["pretokenizers"].get_array().get(list)) invalid("pre_tokenizer Sequence has no list");
        for (auto p : list) load_pre_tokenizer(p, byte_level_seen);
    } else if (type == "ByteLevel") {
        if (flag(o, "add_prefix_space")) unsupported("ByteLevel add_prefix_space");
        if (flag(o, "use_regex", true)) splitters.push_back(detail::Splitter::make(detail::gpt2_pattern));
        byte_level_seen = true;
    } else if (type == "Split") {
        simdjson::dom::element behavior;
        if (o["behavior"].get(behavior) || as_string(behavior, "Split behavior") != "Isolated")
            unsupported("Split behaviour other than Isolated");
        if (flag(o, "invert")) unsupported("inverted Split");
        simdjson::dom::object pattern;
        if (o["pattern"].get_object().get(pattern)) invalid("Split has no pattern");
        simdjson::dom::element p;
        std::string regex;
        if (pattern["Regex"].get(p) == simdjson::SUCCESS) {
            regex = std::string(as_string(p, "Split pattern"));
        } else if (pattern["String"].get(p) == simdjson::SUCCESS) {
            regex = "\\Q" + std::string(as_string(p, "Split pattern")) + "\\E";
        } else {
            invalid("Split pattern is neither Regex nor String");
        }
        try {
            splitters.push_back(detail::Splitter::make(regex));
        } catch (const std::invalid_argument& ex) {
            unsupported(std::string("Split pattern: ") + ex.what());
        }
    } else {
        unsupported("pre-tokenizer \"" + std::string(type) + "\"");
    }
}

void Tokenizer::Impl::load_added(simdjson::dom::array tokens) {
    added.reserve(tokens.size());
    for (simdjson::dom::element t : tokens) {
        simdjson::dom::object o;
        if (t.get_object().get(o)) invalid("an added token is not an object");
        std::int64_t id;
        if (o["id"].get_int64().get(id) || id < 0 || id > 0x7FFFFFFF) invalid("an added token has no valid id");
        simdjson::dom::element c;
        if (o["content"].get(c)) invalid("an added token has no content");
        AddedToken a{static_cast<TokenId>(id), std::string(as_string(c, "added token content")), flag(o, "special"),
                     flag(o, "normalized", true)};
        for (const char* k : {"lstrip", "rstrip", "single_word"})
            if (flag(o, k)) unsupported(std::string("added token option ") + k + " (\"" + a.content + "\")");
        if (a.content.empty()) invalid("an added token is empty");
        added.push_back(std::move(a));
    }
    std::size_t top = vocab.size();
    for (const auto& a : added) top = std::max(top, static_cast<std::size_t>(a.id) + 1);
    if (top > vocab.size() + added.size() * 4 + 1024) invalid("added token ids are too sparse");
    added_by_id.assign(top, nullptr);
    for (const auto& a : added) {
        added_by_id[a.id] = &a;
        added_ids.emplace(a.content, a.id);
        // Normalised tokens match after normalisation; with no normaliser
        // that is the raw text.
        (a.normalized && nfc ? normalized_matcher : raw_matcher).add(&a);
    }
}

Tokenizer Tokenizer::from_json(std::string_view tokenizer_json, std::string_view config_json,
                               std::optional<std::string> chat_template) {
    auto impl = std::make_shared<Impl>();
    simdjson::dom::parser parser;
    {
        simdjson::dom::element doc;
        if (auto err = parser.parse(tokenizer_json.data(), tokenizer_json.size()).get(doc))
            invalid(std::string("tokenizer.json is not valid JSON (") + simdjson::error_message(err) + ")");
        simdjson::dom::object root;
        if (doc.get_object().get(root)) invalid("tokenizer.json is not an object");

        for (const char* key : {"truncation", "padding"})
            if (!is_null_or_absent(root, key)) unsupported(std::string(key) + " settings");

        simdjson::dom::object model;
        if (root["model"].get_object().get(model)) invalid("tokenizer.json has no model");
        impl->load_model(model);

        simdjson::dom::element e;
        if (root["normalizer"].get(e) == simdjson::SUCCESS) impl->load_normalizer(e);
        bool byte_level = false;
        if (root["pre_tokenizer"].get(e) == simdjson::SUCCESS) impl->load_pre_tokenizer(e, byte_level);
        if (!byte_level) unsupported("a pre-tokenizer without ByteLevel");
        if (root["post_processor"].get(e) == simdjson::SUCCESS && !e.is_null()) {
            simdjson::dom::object o;
            if (e.get_object().get(o)) invalid("post_processor is not an object");
            const auto type = type_of(o, "post_processor");
            if (type != "ByteLevel") unsupported("post-processor \"" + std::string(type) + "\"");
        }
        {
            simdjson::dom::object o;
            if (root["decoder"].get(e) || e.get_object().get(o)) unsupported("a missing decoder");
            const auto type = type_of(o, "decoder");
            if (type != "ByteLevel") unsupported("decoder \"" + std::string(type) + "\"");
        }
        simdjson::dom::array added;
        if (root["added_tokens"].get(e) == simdjson::SUCCESS && !e.is_null()) {
            if (e.get_array().get(added)) invalid("added_tokens is not a list");
            impl->load_added(added);
        } else {
            impl->added_by_id.assign(impl->vocab.size(), nullptr);
        }

        for (int b = 0; b < 256; ++b) {
            std::string s;
            utf8::append(s, byte_map().to_char[b]);
            const auto id = impl->vocab_ids.find(s);
            if (!id) invalid("the vocabulary lacks byte " + std::to_string(b));
            impl->byte_ids[b] = *id;
        }
    }

    if (!config_json.empty()) {
        simdjson::dom::element doc;
        simdjson::dom::object config;
        if (parser.parse(config_json.data(), config_json.size()).get(doc) || doc.get_object().get(config))
            invalid("tokenizer_config.json is not a JSON object");
        impl->bos = special_token_field(config, "bos_token");
        impl->eos = special_token_field(config, "eos_token");
        impl->unk = special_token_field(config, "unk_token");
        impl->pad = special_token_field(config, "pad_token");
        simdjson::dom::element t;
        if (!chat_template && config["chat_template"].get(t) == simdjson::SUCCESS && !t.is_null()) {
            std::string_view s;
            simdjson::dom::array named;
            if (!t.get_string().get(s)) {
                chat_template = std::string(s);
            } else if (!t.get_array().get(named)) {
                // A list of named templates: the one called "default".
                for (simdjson::dom::element entry : named) {
                    simdjson::dom::element name, text;
                    if (entry["name"].get(name) || entry["template"].get(text))
                        invalid("a named chat template is malformed");
                    if (as_string(name, "template name") == "default")
                        chat_template = std::string(as_string(text, "template"));
                }
            } else {
                invalid("chat_template is neither a string nor a list");
            }
        }
    }
    if (!impl->unk && impl->model_unk) impl->unk = std::string(impl->vocab[*impl->model_unk]);

    if (chat_template) {
        // The engine treats text as UTF-8; a template that is not is a broken file.
        if (!utf8::valid(*chat_template)) invalid("the chat template is not valid UTF-8");
        impl->chat_template = std::move(chat_template);
        try {
            impl->compiled_template = std::make_shared<const jinja::Template>(*impl->chat_template);
        } catch (const PlatformException& e) {
            impl->template_error = e.error();  // reported when the template is used
        }
    }
    return Tokenizer(std::move(impl));
}

Tokenizer Tokenizer::from_folder(const std::filesystem::path& folder) {
    const std::string json = read_file(folder / "tokenizer.json");
    std::string config;
    if (std::filesystem::exists(folder / "tokenizer_config.json")) config = read_file(folder / "tokenizer_config.json");
    std::optional<std::string> jinja;
    if (const auto path = folder / "chat_template.jinja"; std::filesystem::exists(path)) {
        jinja = read_file(path);
        if (!utf8::valid(*jinja)) invalid(path.string() + " is not valid UTF-8");
    }
    return from_json(json, config, std::move(jinja));
}

void Tokenizer::Impl::bpe(std::string_view piece, std::vector<TokenId>& out) const {
    if (ignore_merges) {
        if (const auto id = vocab_ids.find(byte_level(piece))) {
            out.push_back(*id);
            return;
        }
    }
    detail::merge_word(merges, byte_ids, piece, out);
}

void Tokenizer::Impl::encode_span(std::string_view raw, std::vector<TokenId>& out) const {
    // Invalid UTF-8 cannot be split by character; it becomes U+FFFD.
    std::string owned;
    std::string_view span = raw;
    if (!utf8::valid(span)) {
        owned = utf8::lossy(span);
        span = owned;
    }
    if (nfc && std::any_of(span.begin(), span.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
        const icu::UnicodeString u =
            icu::UnicodeString::fromUTF8(icu::StringPiece(span.data(), static_cast<int32_t>(span.size())));
        if (U_SUCCESS(status) && !n->isNormalized(u, status)) {
            icu::UnicodeString normalized = n->normalize(u, status);
            std::string s;
            normalized.toUTF8String(s);
            owned = std::move(s);
            span = owned;
        }
    }

    thread_local std::vector<std::pair<std::size_t, std::size_t>> pieces, next;
    const auto pretokenize = [&](std::string_view part) {
        pieces.clear();
        pieces.emplace_back(0, part.size());
        for (const auto& splitter : splitters) {
            next.clear();
            for (const auto& [b, e] : pieces) {
                const std::size_t first = next.size();
                splitter->split(part.substr(b, e - b), next);
                for (std::size_t k = first; k < next.size(); ++k) {
                    next[k].first += b;
                    next[k].second += b;
                }
            }
            pieces.swap(next);
        }
        for (const auto& [b, e] : pieces) bpe(part.substr(b, e - b), out);
    };
    normalized_matcher.split(span, pretokenize, [&](const AddedToken& t) { out.push_back(t.id); });
}

std::vector<TokenId> Tokenizer::encode(std::string_view text, bool /*add_special_tokens*/) const {
    // Byte-level post-processing adds no tokens, so add_special_tokens has
    // nothing to add; other post-processors are refused at load.
    std::vector<TokenId> out;
    out.reserve(text.size() / 3 + 8);
    impl_->raw_matcher.split(
        text, [&](std::string_view span) { impl_->encode_span(span, out); },
        [&](const AddedToken& t) { out.push_back(t.id); });
    return out;
}

std::string Tokenizer::token_bytes(TokenId id) const {
    if (id < 0) return {};
    const auto i = static_cast<std::size_t>(id);
    // Added tokens pass through the byte-level decoder too, as in the
    // reference library (their printable ASCII maps to itself).
    if (i < impl_->added_by_id.size() && impl_->added_by_id[i]) return unbyte_level(impl_->added_by_id[i]->content);
    if (i < impl_->vocab.size()) return unbyte_level(impl_->vocab[i]);
    return {};
}

bool Tokenizer::is_special(TokenId id) const {
    const auto i = static_cast<std::size_t>(id);
    return id >= 0 && i < impl_->added_by_id.size() && impl_->added_by_id[i] && impl_->added_by_id[i]->special;
}

std::string Tokenizer::decode(std::span<const TokenId> ids, bool skip_special_tokens) const {
    std::string bytes;
    for (const TokenId id : ids) {
        if (skip_special_tokens && is_special(id)) continue;
        bytes += token_bytes(id);
    }
    return utf8::lossy(bytes);
}

std::optional<TokenId> Tokenizer::token_to_id(std::string_view token) const { return impl_->lookup(token); }

std::optional<std::string> Tokenizer::id_to_token(TokenId id) const {
    if (id < 0) return std::nullopt;
    const auto i = static_cast<std::size_t>(id);
    if (i < impl_->added_by_id.size() && impl_->added_by_id[i]) return impl_->added_by_id[i]->content;
    if (i < impl_->vocab.size() && !impl_->vocab[i].empty()) return std::string(impl_->vocab[i]);
    return std::nullopt;
}

std::size_t Tokenizer::vocab_size() const { return std::max(impl_->vocab.size(), impl_->added_by_id.size()); }

const std::optional<std::string>& Tokenizer::bos_token() const { return impl_->bos; }
const std::optional<std::string>& Tokenizer::eos_token() const { return impl_->eos; }
const std::optional<std::string>& Tokenizer::unk_token() const { return impl_->unk; }
const std::optional<std::string>& Tokenizer::pad_token() const { return impl_->pad; }
std::optional<TokenId> Tokenizer::bos_token_id() const {
    return impl_->bos ? impl_->lookup(*impl_->bos) : std::nullopt;
}
std::optional<TokenId> Tokenizer::eos_token_id() const {
    return impl_->eos ? impl_->lookup(*impl_->eos) : std::nullopt;
}
std::optional<TokenId> Tokenizer::unk_token_id() const {
    return impl_->unk ? impl_->lookup(*impl_->unk) : std::nullopt;
}

bool Tokenizer::has_chat_template() const { return impl_->chat_template.has_value(); }
const std::optional<std::string>& Tokenizer::chat_template() const { return impl_->chat_template; }

std::string Tokenizer::apply_chat_template(const std::vector<Value>& messages,
                                           const std::optional<std::vector<Value>>& tools, const Value::Object& context,
                                           bool add_generation_prompt) const {
    if (!impl_->chat_template) throw MissingChatTemplateError();
    if (impl_->template_error) platform::raise(*impl_->template_error);
    Value::Object vars;
    vars.emplace_back("messages", Value(Value::Array(messages)));
    vars.emplace_back("tools", tools ? Value(Value::Array(*tools)) : Value());
    vars.emplace_back("add_generation_prompt", Value(add_generation_prompt));
    const std::pair<const char*, const std::optional<std::string>*> specials[] = {
        {"bos_token", &impl_->bos}, {"eos_token", &impl_->eos}, {"unk_token", &impl_->unk}, {"pad_token", &impl_->pad}};
    for (const auto& [name, token] : specials)
        if (*token) vars.emplace_back(name, Value(**token));
    for (const auto& kv : context) vars.push_back(kv);  // later entries win
    return impl_->compiled_template->render(vars);
}

std::string Tokenizer::apply_chat_template(const std::vector<ChatMessage>& messages,
                                           const std::optional<std::vector<Value>>& tools, const Value::Object& context,
                                           bool add_generation_prompt) const {
    std::vector<Value> list;
    list.reserve(messages.size());
    for (const auto& m : messages) list.push_back(Value::object({{"role", m.role}, {"content", m.content}}));
    return apply_chat_template(list, tools, context, add_generation_prompt);
}

StreamDecoder::StreamDecoder(Tokenizer tokenizer, bool skip_special_tokens)
    : tokenizer_(std::move(tokenizer)), skip_special_(skip_special_tokens) {}

std::string StreamDecoder::push(TokenId id) {
    if (skip_special_ && tokenizer_.is_special(id)) return {};
    pending_ += tokenizer_.token_bytes(id);
    // Hold back a tail that is a correct but unfinished multi-byte sequence.
    std::size_t cut = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
        const std::size_t i = pending_.size() - back;
        const unsigned char c = static_cast<unsigned char>(pending_[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
        std::size_t prefix = 0;
        if (c >= 0x80 && utf8::sequence(pending_, i, &prefix) == 0 && prefix == back) cut = i;
        break;
    }
    std::string out = utf8::lossy(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
    return out;
}

std::string StreamDecoder::finish() {
    std::string out = utf8::lossy(pending_);
    pending_.clear();
    return out;
}

}  // namespace velto::tokenizer
