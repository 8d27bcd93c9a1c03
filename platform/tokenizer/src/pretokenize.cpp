#include "pretokenize.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <stdexcept>

#include "utf8.h"
#include "velto/tokenizer/tokenizer.h"

namespace velto::tokenizer::detail {
namespace {

using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;

// Oniguruma's \s is the White_Space property; ICU's is narrower.
std::string rewrite_whitespace_classes(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char e = pattern[i + 1];
            if (e == 's') {
                out += "\\p{White_Space}";
            } else if (e == 'S') {
                out += "\\P{White_Space}";
            } else {
                out += pattern.substr(i, 2);
            }
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

class RegexSplitter final : public Splitter {
public:
    explicit RegexSplitter(std::string_view pattern) {
        const std::string rewritten = rewrite_whitespace_classes(pattern);
        UErrorCode status = U_ZERO_ERROR;
        UParseError pe;
        regex_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(rewritten), 0, pe, status));
        if (U_FAILURE(status) || !regex_)
            throw std::invalid_argument("the split pattern does not compile (" + std::string(u_errorName(status)) +
                                        " at offset " + std::to_string(pe.offset) + ")");
    }

    void split(std::string_view text, Pieces& out) const override {
        if (text.empty()) return;
        // UTF-16 copy plus a map from UTF-16 offsets back to byte offsets.
        icu::UnicodeString u;
        std::vector<std::size_t> byte_at;
        byte_at.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t start = i;
            const char32_t c = utf8::next(text, i);
            u.append(static_cast<UChar32>(c));
            byte_at.push_back(start);
            if (c >= 0x10000) byte_at.push_back(start);
        }
        byte_at.push_back(text.size());

        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(regex_->matcher(u, status));
        if (U_FAILURE(status)) throw std::runtime_error("regex matcher failed");
        // A pattern that backtracks without end must not hang the encode: the
        // whole text gets a budget of engine steps that grows with its length.
        StepBudget budget{kBaseTicks + u.length() / kCharsPerTick};
        m->setMatchCallback(&StepBudget::tick, &budget, status);
        std::size_t last = 0;
        while (m->find(status) && U_SUCCESS(status)) {
            const auto b = static_cast<std::size_t>(m->start(status));
            const auto e = static_cast<std::size_t>(m->end(status));
            if (b == e) continue;  // empty matches make no piece
            if (byte_at[b] > last) out.emplace_back(last, byte_at[b]);
            out.emplace_back(byte_at[b], byte_at[e]);
            last = byte_at[e];
        }
        if (U_FAILURE(status)) {
            const bool slow = status == U_REGEX_STOPPED_BY_CALLER;
            platform::raise(platform::make_error(
                error_domain, static_cast<std::int64_t>(slow ? ErrorCode::SplitTooSlow : ErrorCode::Unsupported),
                slow ? "The tokenizer's split pattern takes too long on this text"
                     : std::string("The tokenizer's split pattern failed on this text (") + u_errorName(status) + ")"));
        }
        if (last < text.size()) out.emplace_back(last, text.size());
    }

private:
    // ICU calls back once per tick of about ten thousand steps of one match;
    // the count runs over every match of the text.
    static constexpr std::int32_t kBaseTicks = 200, kCharsPerTick = 4;
    struct StepBudget {
        std::int32_t ticks_left;
        static UBool U_CALLCONV tick(const void* context, int32_t /*steps*/) {
            auto* b = const_cast<StepBudget*>(static_cast<const StepBudget*>(context));
            return --b->ticks_left > 0;
        }
    };

    std::unique_ptr<icu::RegexPattern> regex_;
};

// Character classes the Qwen pattern distinguishes.
enum Class : unsigned char { Letter, Number, Newline, Space, Other };

Class classify_slow(char32_t c) {
    if (c == '\r' || c == '\n') return Newline;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) return Space;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if (mask & U_GC_L_MASK) return Letter;
    if (mask & U_GC_N_MASK) return Number;
    return Other;
}

const std::array<Class, 128>& ascii_classes() {
    static const std::array<Class, 128> table = [] {
        std::array<Class, 128> t{};
        for (char32_t c = 0; c < 128; ++c) t[c] = classify_slow(c);
        return t;
    }();
    return table;
}

// Follows the alternation of qwen_pattern in order, at each position taking
// the first alternative that matches (Oniguruma semantics, backtracking
// worked out by hand).
class QwenSplitter final : public Splitter {
public:
    void split(std::string_view text, Pieces& out) const override {
        const auto& ascii = ascii_classes();
        // Decode once: code point, class and byte offset per character.
        thread_local std::vector<char32_t> cps;
        thread_local std::vector<Class> cls;
        thread_local std::vector<std::size_t> at;
        cps.clear();
        cls.clear();
        at.clear();
        for (std::size_t i = 0; i < text.size();) {
            at.push_back(i);
            const unsigned char b = static_cast<unsigned char>(text[i]);
            if (b < 0x80) {
                cps.push_back(b);
                cls.push_back(ascii[b]);
                ++i;
            } else {
                const char32_t c = utf8::next(text, i);
                cps.push_back(c);
                cls.push_back(classify_slow(c));
            }
        }
        at.push_back(text.size());
        const Scan s{cps.data(), cls.data(), cps.size()};
        for (std::size_t i = 0; i < s.n;) {
            const std::size_t len = s.match_at(i);
            out.emplace_back(at[i], at[i + len]);
            i += len;
        }
    }

private:
    struct Scan {
        const char32_t* c;
        const Class* k;
        std::size_t n;

        std::size_t run(std::size_t i, Class a) const {
            std::size_t j = i;
            while (j < n && k[j] == a) ++j;
            return j - i;
        }

        char32_t lower(std::size_t j) const {
            const char32_t x = c[j];
            if (x >= 'A' && x <= 'Z') return x + 32;
            if (x == 0x17F) return 's';  // long s folds to s
            return x;
        }

        std::size_t match_at(std::size_t i) const {
            // (?i:'s|'t|'re|'ve|'m|'ll|'d)
            if (c[i] == '\'' && i + 1 < n) {
                const char32_t a = lower(i + 1);
                if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
                if (i + 2 < n) {
                    const char32_t b = lower(i + 2);
                    if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return 3;
                }
            }
            // [^\r\n\p{L}\p{N}]?\p{L}+
            if (k[i] == Letter) return run(i, Letter);
            if (k[i] != Newline && k[i] != Number && i + 1 < n && k[i + 1] == Letter) return 1 + run(i + 1, Letter);
            // \p{N}
            if (k[i] == Number) return 1;
            //  ?[^\s\p{L}\p{N}]+[\r\n]*
            {
                std::size_t j = i;
                if (c[j] == ' ' && j + 1 < n && k[j + 1] == Other) ++j;
                if (k[j] == Other) {
                    j += run(j, Other);
                    j += run(j, Newline);
                    return j - i;
                }
            }
            // Whitespace from here on.
            std::size_t end = i;
            while (end < n && (k[end] == Space || k[end] == Newline)) ++end;
            // \s*[\r\n]+ : up to the last line break of the run.
            for (std::size_t j = end; j > i; --j)
                if (k[j - 1] == Newline) return j - i;
            const std::size_t ws = end - i;
            // \s+(?!\S) : the run, less its last character when text follows.
            if (end == n || ws == 1) return ws;  // else \s+
            return ws - 1;
        }
    };
};

}  // namespace

std::unique_ptr<Splitter> Splitter::make_regex(std::string_view pattern) {
    return std::make_unique<RegexSplitter>(pattern);
}

std::unique_ptr<Splitter> Splitter::make(std::string_view pattern) {
    if (pattern == qwen_pattern) return std::make_unique<QwenSplitter>();
    return make_regex(pattern);
}

}  // namespace velto::tokenizer::detail
