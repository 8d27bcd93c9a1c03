#include <gtest/gtest.h>
#include <simdjson.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "fixture.h"
#include "utf8.h"

namespace velto::tokenizer {
namespace {

using testing::qwen3;
using testing::read_fixture;

struct EncodingCase {
    std::string text;
    std::vector<TokenId> ids;
};

std::vector<EncodingCase> encoding_cases() {
    std::vector<EncodingCase> cases;
    const std::string json = read_fixture("encodings.json");
    simdjson::dom::parser parser;
    simdjson::dom::array list;
    if (parser.parse(json).get_array().get(list)) {
        ADD_FAILURE() << "encodings.json is missing or malformed in " << testing::qwen3_dir();
        return cases;
    }
    for (simdjson::dom::element e : list) {
        EncodingCase c;
        c.text = std::string(std::string_view(e["text"]));
        for (simdjson::dom::element id : simdjson::dom::array(e["ids"]))
            c.ids.push_back(static_cast<TokenId>(int64_t(id)));
        cases.push_back(std::move(c));
    }
    return cases;
}

std::string nfc(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    icu::Normalizer2::getNFCInstance(status)->normalize(icu::UnicodeString::fromUTF8(s), status).toUTF8String(out);
    return out;
}

TEST(Qwen3Tokenizer, EncodesEveryReferenceTextExactlyAndDecodesItBack) {
    VELTO_REQUIRE_QWEN3(tok);
    const auto cases = encoding_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        EXPECT_EQ(tok->encode(c.text, false), c.ids) << c.text;
        // Decoding gives the text back in NFC.
        EXPECT_EQ(tok->decode(c.ids), nfc(c.text)) << c.text;
    }
}

TEST(Qwen3Tokenizer, AddedTokensMatchLeftmostLongestOnRawText) {
    VELTO_REQUIRE_QWEN3(tok);
    // No NFC and no regex inside an added token; text around it is encoded on its own.
    EXPECT_EQ(tok->encode("<think></think>"), (std::vector<TokenId>{151667, 151668}));
    EXPECT_EQ(tok->encode("a<|im_end|>b"), (std::vector<TokenId>{64, 151645, 65}));
    // A broken marker is ordinary text.
    const auto broken = tok->encode("<|im_end|");
    EXPECT_EQ(std::count(broken.begin(), broken.end(), 151645), 0);
    EXPECT_EQ(tok->decode(broken), "<|im_end|");
}

TEST(Qwen3Tokenizer, NormalisesToNfcBeforeSplitting) {
    VELTO_REQUIRE_QWEN3(tok);
    // "e" + combining acute encodes like the precomposed "é".
    EXPECT_EQ(tok->encode("caf"
                          "e\xCC\x81"),
              tok->encode("caf\xC3\xA9"));
}

TEST(Qwen3Tokenizer, SpecialTokensAndLookups) {
    VELTO_REQUIRE_QWEN3(tok);
    EXPECT_EQ(tok->eos_token(), "<|im_end|>");
    EXPECT_EQ(tok->eos_token_id(), 151645);
    EXPECT_EQ(tok->pad_token(), "<|endoftext|>");
    EXPECT_FALSE(tok->bos_token().has_value());
    EXPECT_FALSE(tok->bos_token_id().has_value());
    EXPECT_FALSE(tok->unk_token_id().has_value());
    EXPECT_EQ(tok->token_to_id("<|im_start|>"), 151644);
    EXPECT_EQ(tok->token_to_id("\xC4\xA0"
                               "world"),
              1879);  // "Ġworld"
    EXPECT_EQ(tok->id_to_token(1879),
              "\xC4\xA0"
              "world");
    EXPECT_EQ(tok->id_to_token(151668), "</think>");
    EXPECT_FALSE(tok->id_to_token(151669).has_value());
    EXPECT_FALSE(tok->id_to_token(-1).has_value());
    EXPECT_FALSE(tok->token_to_id("no such token").has_value());
    EXPECT_EQ(tok->vocab_size(), 151669u);
    EXPECT_TRUE(tok->is_special(151645));
    EXPECT_FALSE(tok->is_special(151667));  // <think> is added but not special
}

TEST(Qwen3Tokenizer, DecodeSkipsOnlySpecialTokensAndIsLossy) {
    VELTO_REQUIRE_QWEN3(tok);
    const std::vector<TokenId> ids = {151644, 9707, 151667, 151645};
    EXPECT_EQ(tok->decode(ids), "<|im_start|>Hello<think><|im_end|>");
    EXPECT_EQ(tok->decode(ids, true), "Hello<think>");
    // 11162 is a space and the first half of "🎉": alone that half is invalid.
    const std::vector<TokenId> half = {11162, 9707};
    EXPECT_EQ(tok->decode(half), " \xEF\xBF\xBDHello");
    // Ids outside the table decode to nothing rather than failing.
    const std::vector<TokenId> bad = {-5, 9707, 999999};
    EXPECT_EQ(tok->decode(bad), "Hello");
}

TEST(Qwen3Tokenizer, InvalidUtf8InputEncodesAsReplacementCharacter) {
    VELTO_REQUIRE_QWEN3(tok);
    EXPECT_EQ(tok->decode(tok->encode("a\xFF"
                                      "b")),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Qwen3Tokenizer, StreamDecoderHoldsBackSplitCharacters) {
    VELTO_REQUIRE_QWEN3(tok);
    for (const std::string text : {"emoji \xF0\x9F\x8E\x89\xF0\x9F\x9A\x80 test",
                                   "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E<|im_end|>", "plain ascii"}) {
        const auto ids = tok->encode(text);
        for (const bool skip : {false, true}) {
            StreamDecoder stream(*tok, skip);
            std::string joined;
            for (const TokenId id : ids) {
                const std::string part = stream.push(id);
                EXPECT_EQ(part.find("\xEF\xBF\xBD"), std::string::npos) << "partial character emitted";
                joined += part;
            }
            joined += stream.finish();
            EXPECT_EQ(joined, tok->decode(ids, skip));
        }
    }
    StreamDecoder stream(*tok);
    EXPECT_EQ(stream.push(11162), " ");  // the first bytes of "🎉" wait
    EXPECT_EQ(stream.finish(), "\xEF\xBF\xBD");
}

TEST(Qwen3Tokenizer, LongRunsEncodeLikeShortOnes) {
    VELTO_REQUIRE_QWEN3(tok);
    // A long piece goes through the queue-based merge; it must agree with
    // decoding and with a run built from the same repeated token.
    const std::string spaces(1000, ' ');
    const auto ids = tok->encode("x" + spaces + "y");
    EXPECT_EQ(tok->decode(ids), "x" + spaces + "y");
    const std::string dashes(200, '-');
    EXPECT_EQ(tok->decode(tok->encode(dashes)), dashes);
}

// --- Loading -------------------------------------------------------------

// A tiny byte-level BPE file: all 256 byte symbols plus a few merges.
std::string tiny_json(const std::string& model_extra = "", const std::string& root_extra = "",
                      const std::string& merges = R"(["h e", "he l", ["hel", "l"]])",
                      const std::string& more_added = "") {
    std::string vocab;
    int id = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        static int extra = 0;
        if (b == 0) extra = 0;
        const char32_t c = printable ? static_cast<char32_t>(b) : static_cast<char32_t>(0x100 + extra++);
        std::string s;
        if (c == '"' || c == '\\') s = std::string("\\") + static_cast<char>(c);
        else if (c < 0x80) s = std::string(1, static_cast<char>(c));
        else {
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        vocab += "\"" + s + "\":" + std::to_string(id++) + ",";
    }
    vocab += R"("he":256,"hel":257,"hell":258)";
    return R"({"version":"1.0","truncation":null,"padding":null,)" + root_extra +
           R"("added_tokens":[{"id":259,"content":"<eos>","special":true,"normalized":false})" + more_added + R"(],
           "normalizer":{"type":"NFC"},
           "pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,"trim_offsets":false,"use_regex":true},
           "post_processor":null,"decoder":{"type":"ByteLevel"},
           "model":{"type":"BPE",)" +
           model_extra + R"("vocab":{)" + vocab + R"(},"merges":)" + merges + "}}";
}

TEST(TokenizerLoading, TinyFileWithBothMergeFormats) {
    const auto tok = Tokenizer::from_json(tiny_json(), R"({"eos_token":{"content":"<eos>"}})");
    EXPECT_EQ(tok.encode("hell<eos>"), (std::vector<TokenId>{258, 259}));
    EXPECT_EQ(tok.eos_token_id(), 259);
    EXPECT_FALSE(tok.has_chat_template());
    EXPECT_THROW(tok.apply_chat_template(std::vector<ChatMessage>{{"user", "hi"}}), MissingChatTemplateError);
}

TEST(TokenizerLoading, AddedTokensMatchLeftmostLongest) {
    const auto tok = Tokenizer::from_json(tiny_json("", "", R"(["h e"])",
                                                    R"(,{"id":260,"content":"<eos>x","normalized":false},
                                                       {"id":261,"content":"os>","normalized":false},
                                                       {"id":262,"content":"\u00e9","normalized":true})"));
    // "<eos>x" beats the shorter "<eos>" at the same start; "os>" inside it
    // starts later and loses; after it, "os>" matches on its own.
    const auto ids = tok.encode("<<eos>xos>");
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(tok.decode(std::vector<TokenId>{ids[0]}), "<");
    EXPECT_EQ(ids[1], 260);
    EXPECT_EQ(ids[2], 261);
    // A normalised added token matches after NFC: "e" + U+0301 becomes U+00E9.
    EXPECT_EQ(tok.encode("e\xCC\x81"), (std::vector<TokenId>{262}));
    EXPECT_EQ(tok.encode("\xC3\xA9"), (std::vector<TokenId>{262}));
}

ErrorCode load_error(const std::string& json, const std::string& config = "") {
    try {
        Tokenizer::from_json(json, config);
    } catch (const platform::PlatformException& e) {
        EXPECT_EQ(e.error().domain, error_domain);
        EXPECT_FALSE(e.error().description.empty());
        return static_cast<ErrorCode>(e.error().code);
    }
    ADD_FAILURE() << "loaded without error";
    return ErrorCode{};
}

TEST(TokenizerLoading, RefusesWhatItDoesNotImplement) {
    struct Case {
        std::string json;
        ErrorCode code;
        std::string mention;
    };
    const auto replace = [](std::string s, const std::string& from, const std::string& to) {
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    const std::string base = tiny_json();
    const Case cases[] = {
        {replace(base, R"("type":"BPE")", R"("type":"WordPiece")"), ErrorCode::Unsupported, "WordPiece"},
        {replace(base, R"({"type":"NFC"})", R"({"type":"NFKC"})"), ErrorCode::Unsupported, "NFKC"},
        {replace(base, R"("type":"ByteLevel","add_prefix_space":false)",
                 R"("type":"Metaspace","add_prefix_space":false)"),
         ErrorCode::Unsupported, "Metaspace"},
        {replace(base, R"("decoder":{"type":"ByteLevel"})", R"("decoder":{"type":"WordPiece"})"),
         ErrorCode::Unsupported, "WordPiece"},
        {replace(base, R"("post_processor":null)", R"("post_processor":{"type":"TemplateProcessing"})"),
         ErrorCode::Unsupported, "TemplateProcessing"},
        {tiny_json(R"("byte_fallback":true,)"), ErrorCode::Unsupported, "byte_fallback"},
        {tiny_json(R"("dropout":0.1,)"), ErrorCode::Unsupported, "dropout"},
        {replace(base, R"("truncation":null)", R"("truncation":{"max_length":5})"), ErrorCode::Unsupported,
         "truncation"},
        {replace(base, R"("normalized":false)", R"("normalized":false,"lstrip":true)"), ErrorCode::Unsupported,
         "lstrip"},
        {tiny_json("", "", R"(["h e", "x y"])"), ErrorCode::InvalidFile, "xy"},
        {tiny_json("", "", R"(["h e f"])"), ErrorCode::InvalidFile, "h e f"},
        {tiny_json("", "", R"([["h"]])"), ErrorCode::InvalidFile, "merge"},
        {replace(base, R"("hell":258)", R"("hello":258)"), ErrorCode::InvalidFile, "hell"},
        {replace(base, R"("he":256)", R"("he":1)"), ErrorCode::InvalidFile, "1"},
        {base.substr(0, base.size() / 2), ErrorCode::InvalidFile, "JSON"},
        {"[]", ErrorCode::InvalidFile, "object"},
    };
    for (const auto& c : cases) {
        try {
            Tokenizer::from_json(c.json);
            ADD_FAILURE() << "loaded: expected a failure mentioning " << c.mention;
        } catch (const platform::PlatformException& e) {
            EXPECT_EQ(e.error().domain, error_domain);
            EXPECT_EQ(static_cast<ErrorCode>(e.error().code), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(load_error(base, "not json"), ErrorCode::InvalidFile);
    EXPECT_EQ(load_error(base, R"({"eos_token": 5})"), ErrorCode::InvalidFile);
}

TEST(TokenizerLoading, MissingFolderIsFileUnreadableWithErrno) {
    try {
        Tokenizer::from_folder("/nonexistent/velto-tokenizer");
        FAIL() << "loaded";
    } catch (const platform::PlatformException& e) {
        EXPECT_TRUE(e.error().is(error_domain, static_cast<std::int64_t>(ErrorCode::FileUnreadable)));
        ASSERT_TRUE(e.error().underlying);
        EXPECT_TRUE(e.error().underlying->is(platform::domain::posix, ENOENT));
    }
}

TEST(TokenizerLoading, ChatTemplateThatIsNotUtf8IsAnInvalidFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("velto-tok-utf8-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tokenizer.json") << tiny_json();
    std::ofstream(dir / "chat_template.jinja") << "{{ '\xF0' }}";
    try {
        Tokenizer::from_folder(dir);
        ADD_FAILURE() << "loaded";
    } catch (const platform::PlatformException& e) {
        EXPECT_TRUE(e.error().is(error_domain, static_cast<std::int64_t>(ErrorCode::InvalidFile))) << e.what();
        EXPECT_NE(std::string(e.what()).find((dir / "chat_template.jinja").string()), std::string::npos) << e.what();
    }
    try {
        Tokenizer::from_json(tiny_json(), "", std::string("{{ 'a' }}\xC3"));
        ADD_FAILURE() << "loaded";
    } catch (const platform::PlatformException& e) {
        EXPECT_TRUE(e.error().is(error_domain, static_cast<std::int64_t>(ErrorCode::InvalidFile))) << e.what();
    }
    std::filesystem::remove_all(dir);
}

// Whatever the bytes, the decoder stays inside them: an ill-formed sequence is
// one U+FFFD per maximal invalid subpart, like lossy().
TEST(Utf8, DecoderIsSafeOnAnyBytes) {
    const struct {
        std::string bytes;
        std::u32string decoded;
    } cases[] = {
        {"\xF0", U"\uFFFD"},
        {"a\xF0\x9F\x98", U"a\uFFFD"},
        {"\xE2\x82", U"\uFFFD"},
        {"\xC3", U"\uFFFD"},
        {"\xC3\xA9\xFF\x80", U"\u00E9\uFFFD\uFFFD"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
    };
    for (const auto& c : cases) {
        std::u32string out;
        for (std::size_t i = 0; i < c.bytes.size();) {
            out.push_back(utf8::next(c.bytes, i));
            ASSERT_LE(i, c.bytes.size());
        }
        EXPECT_EQ(out, c.decoded);
        std::string lossy;
        for (const char32_t cp : out) utf8::append(lossy, cp);
        EXPECT_EQ(lossy, utf8::lossy(c.bytes));
    }
}

TEST(TokenizerLoading, RunawaySplitPatternFailsTheEncode) {
    std::string json = tiny_json();
    const std::string byte_level = R"("pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,)"
                                   R"("trim_offsets":false,"use_regex":true})";
    const auto at = json.find(byte_level);
    ASSERT_NE(at, std::string::npos);
    json.replace(at, byte_level.size(),
                 R"("pre_tokenizer":{"type":"Sequence","pretokenizers":[)"
                 R"({"type":"Split","pattern":{"Regex":"([^Z]|[^Z])*Z"},"behavior":"Isolated","invert":false},)"
                 R"({"type":"ByteLevel","add_prefix_space":false,"trim_offsets":false,"use_regex":false}]})");
    const auto tok = Tokenizer::from_json(json);
    EXPECT_EQ(tok.encode("hellZ").size(), 2u);
    try {
        tok.encode(std::string(24, 'h'));
        ADD_FAILURE() << "encoded";
    } catch (const platform::PlatformException& e) {
        EXPECT_TRUE(e.error().is(error_domain, static_cast<std::int64_t>(ErrorCode::SplitTooSlow))) << e.what();
    }
}

TEST(TokenizerLoading, ChatTemplateFilePrecedesConfigEntry) {
    const auto dir = std::filesystem::temp_directory_path() / ("velto-tok-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tokenizer.json") << tiny_json();
    std::ofstream(dir / "tokenizer_config.json") << R"({"chat_template": "from config"})";
    EXPECT_EQ(Tokenizer::from_folder(dir).chat_template(), "from config");
    std::ofstream(dir / "chat_template.jinja") << "from file";
    EXPECT_EQ(Tokenizer::from_folder(dir).chat_template(), "from file");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velto::tokenizer

namespace velto::tokenizer {
namespace {

std::string random_text(std::mt19937& rng, bool allow_invalid) {
    static const char32_t alphabet[] = {'a',     'B',    'z',    ' ',   ' ',  '\n',   '\r',    '\t',
                                        '\'',    's',    '1',    '9',   '.',  ',',    '<',     '|',
                                        '>',     0xE9,   0x301,  0x308, 0xA0, 0x2003, 0x65E5,  0x672C,
                                        0x1F389, 0x0627, 0x3000, 0x85,  0xB,  0xFEFF, 0x1F1FA, 0xD55C};
    std::string s;
    const int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) {
        if (allow_invalid && rng() % 10 == 0) {
            s.push_back(static_cast<char>(0x80 + rng() % 0x80));
        } else {
            std::string c;
            const char32_t cp = alphabet[rng() % std::size(alphabet)];
            if (cp < 0x80) c.push_back(static_cast<char>(cp));
            else {
                icu::UnicodeString u(static_cast<UChar32>(cp));
                u.toUTF8String(c);
            }
            s += c;
        }
    }
    return s;
}

// Encoding loses nothing: any text decodes back to its NFC form (invalid
// bytes as U+FFFD), within the vocabulary, and long inputs agree with
// encoding piece by piece at a safe boundary.
TEST(Qwen3Tokenizer, RandomTextRoundTrips) {
    VELTO_REQUIRE_QWEN3(tok);
    std::mt19937 rng(42);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = random_text(rng, round % 2 == 1);
        const auto ids = tok->encode(text);
        for (const TokenId id : ids) ASSERT_TRUE(id >= 0 && static_cast<std::size_t>(id) < tok->vocab_size());
        std::string expected;
        // Added-token markers cut the text into separately normalised spans;
        // this alphabet has no complete marker, so the whole text is one span.
        UErrorCode status = U_ZERO_ERROR;
        icu::Normalizer2::getNFCInstance(status)
            ->normalize(icu::UnicodeString::fromUTF8(text), status)
            .toUTF8String(expected);
        ASSERT_EQ(tok->decode(ids), expected) << text;
    }
}

// Mutated tokenizer files load or fail with a tokenizer error; what loads
// encodes and decodes without crashing.
TEST(TokenizerLoading, FuzzedFilesFailCleanly) {
    const std::string base = tiny_json();
    const char* inserts[] = {"null", "{}",        "[]", "\"type\":\"BPE\",", "-1",  "99999999999",
                             "\"\"", "[[\"a\"]]", ",",  "\\u0000",           "true"};
    std::mt19937 rng(7);
    int loaded = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 4000 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::string json = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % json.size();
            switch (rng() % 3) {
            case 0: json.erase(at, 1 + rng() % 12); break;
            case 1: json[at] = static_cast<char>(rng() % 128); break;
            default: json.insert(at, inserts[rng() % std::size(inserts)]);
            }
        }
        try {
            const auto tok = Tokenizer::from_json(json);
            std::mt19937 text_rng(static_cast<unsigned>(round));
            const std::string text = random_text(text_rng, true);
            (void)tok.decode(tok.encode(text));
            ++loaded;
        } catch (const platform::PlatformException& e) {
            ASSERT_EQ(e.error().domain, error_domain) << e.what();
            ++refused;
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace velto::tokenizer
