#include "jinja_lexer.h"

#include <cerrno>
#include <cstdlib>

#include "utf8.h"

namespace velto::tokenizer::jinja::detail {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1f);
}

class Lexer {
public:
    Lexer(std::string_view src, const Options& o) : opt_(o) {
        // Like Jinja2: line endings become "\n" and one trailing newline is dropped.
        src_.reserve(src.size());
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (src[i] == '\r') {
                src_.push_back('\n');
                if (i + 1 < src.size() && src[i + 1] == '\n') ++i;
            } else {
                src_.push_back(src[i]);
            }
        }
        if (!src_.empty() && src_.back() == '\n') src_.pop_back();
    }

    std::vector<Token> run() {
        bool line_starting = true;
        while (pos_ < src_.size()) {
            std::size_t tag = find_tag(pos_);
            std::string text = src_.substr(pos_, tag - pos_);
            if (tag == src_.size()) {
                emit_text(std::move(text));
                break;
            }
            const char kind = src_[tag + 1];
            const char mod = tag + 2 < src_.size() ? src_[tag + 2] : '\0';
            if (mod == '-') {
                while (!text.empty() && is_space(text.back())) text.pop_back();
            } else if (mod != '+' && opt_.lstrip_blocks && kind != '{') {
                // Drop spaces and tabs between the line start and the tag.
                const std::size_t nl = text.rfind('\n');
                const std::size_t from = nl == std::string::npos ? 0 : nl + 1;
                if ((nl != std::string::npos || line_starting) &&
                    text.find_first_not_of(" \t", from) == std::string::npos)
                    text.erase(from);
            }
            emit_text(std::move(text));
            count_lines(pos_, tag);
            pos_ = tag + 2 + ((mod == '-' || mod == '+') ? 1 : 0);
            char last;
            if (kind == '#') {
                last = comment();
            } else if (kind == '%' && raw_block()) {
                last = last_;
            } else {
                last = tag_body(kind == '{');
            }
            line_starting = last == '\n';
        }
        tokens_.push_back(Token{Tok::End, {}, 0, 0, line_});
        return std::move(tokens_);
    }

private:
    [[noreturn]] void fail(const std::string& m) const { throw SyntaxError{m, line_}; }

    std::size_t find_tag(std::size_t from) const {
        for (std::size_t i = from; i + 1 < src_.size(); ++i) {
            i = src_.find('{', i);
            if (i == std::string::npos || i + 1 >= src_.size()) break;
            const char c = src_[i + 1];
            if (c == '{' || c == '%' || c == '#') return i;
        }
        return src_.size();
    }

    void count_lines(std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b && i < src_.size(); ++i)
            if (src_[i] == '\n') ++line_;
    }

    void emit_text(std::string text) {
        if (!text.empty()) tokens_.push_back(Token{Tok::Text, std::move(text), 0, 0, line_});
    }

    // After an end marker: "-" strips all following white space, trim_blocks
    // one newline (block tags and comments only). Returns the last consumed char.
    char after_end(char strip, bool block, char last) {
        if (strip == '-') {
            const std::size_t start = pos_;
            while (pos_ < src_.size() && is_space(src_[pos_])) ++pos_;
            count_lines(start, pos_);
            if (pos_ > start) last = src_[pos_ - 1];
        } else if (strip != '+' && block && opt_.trim_blocks && pos_ < src_.size() && src_[pos_] == '\n') {
            ++pos_;
            ++line_;
            last = '\n';
        }
        return last;
    }

    char comment() {
        const std::size_t end = src_.find("#}", pos_);
        if (end == std::string::npos) fail("unclosed comment");
        count_lines(pos_, end);
        const char strip = end > pos_ && (src_[end - 1] == '-' || src_[end - 1] == '+') ? src_[end - 1] : '\0';
        pos_ = end + 2;
        return after_end(strip, true, '}');
    }

    static bool word_at(std::string_view s, std::size_t& i, std::string_view w) {
        std::size_t j = i;
        while (j < s.size() && is_space(s[j])) ++j;
        if (s.substr(j, w.size()) != w) return false;
        j += w.size();
        if (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) return false;
        while (j < s.size() && is_space(s[j])) ++j;
        i = j;
        return true;
    }

    // {% raw %} ... {% endraw %}: the content is text as it stands.
    bool raw_block() {
        std::size_t i = pos_;
        if (!word_at(src_, i, "raw")) return false;
        char strip = '\0';
        if (i < src_.size() && (src_[i] == '-' || src_[i] == '+')) strip = src_[i++];
        if (src_.compare(i, 2, "%}") != 0) return false;
        pos_ = i + 2;
        after_end(strip, true, '}');
        for (std::size_t at = pos_;; ++at) {
            at = src_.find("{%", at);
            if (at == std::string::npos) fail("unclosed raw block");
            std::size_t j = at + 2;
            const bool minus = j < src_.size() && src_[j] == '-';
            if (minus || (j < src_.size() && src_[j] == '+')) ++j;
            if (!word_at(src_, j, "endraw")) continue;
            char end_strip = '\0';
            if (j < src_.size() && (src_[j] == '-' || src_[j] == '+')) end_strip = src_[j++];
            if (src_.compare(j, 2, "%}") != 0) continue;
            std::string text = src_.substr(pos_, at - pos_);
            if (minus)
                while (!text.empty() && is_space(text.back())) text.pop_back();
            count_lines(pos_, j);
            emit_text(std::move(text));
            pos_ = j + 2;
            last_ = after_end(end_strip, true, '}');
            return true;
        }
    }

    char tag_body(bool variable) {
        tokens_.push_back(Token{variable ? Tok::VarBegin : Tok::BlockBegin, {}, 0, 0, line_});
        const std::string_view close = variable ? "}}" : "%}";
        std::vector<char> balance;
        while (true) {
            while (pos_ < src_.size() && is_space(src_[pos_])) {
                if (src_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ >= src_.size()) fail(variable ? "unclosed variable tag" : "unclosed block tag");
            if (balance.empty()) {
                char strip = '\0';
                std::size_t at = pos_;
                if ((src_[at] == '-' || src_[at] == '+') && src_.compare(at + 1, 2, close) == 0) strip = src_[at++];
                if (src_.compare(at, 2, close) == 0) {
                    pos_ = at + 2;
                    tokens_.push_back(Token{variable ? Tok::VarEnd : Tok::BlockEnd, {}, 0, 0, line_});
                    return after_end(strip, !variable, '}');
                }
            }
            lex_token(balance);
        }
    }

    void lex_token(std::vector<char>& balance) {
        const char c = src_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = pos_;
            while (j < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[j])) || src_[j] == '_')) ++j;
            tokens_.push_back(Token{Tok::Name, src_.substr(pos_, j - pos_), 0, 0, line_});
            pos_ = j;
            return;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return number();
        if (c == '\'' || c == '"') return string(c);
        static constexpr std::string_view two[] = {"//", "**", "==", "!=", "<=", ">="};
        for (const auto op : two)
            if (src_.compare(pos_, 2, op) == 0) {
                tokens_.push_back(Token{Tok::Op, std::string(op), 0, 0, line_});
                pos_ += 2;
                return;
            }
        if (std::string_view("+-*/%~<>=()[]{},.:|;!").find(c) == std::string_view::npos)
            fail(std::string("unexpected character '") + c + "'");
        if (c == '(' || c == '[' || c == '{') balance.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        if (c == ')' || c == ']' || c == '}') {
            if (balance.empty() || balance.back() != c) fail(std::string("unexpected '") + c + "'");
            balance.pop_back();
        }
        if (c == '!') fail("unexpected character '!'");
        tokens_.push_back(Token{Tok::Op, std::string(1, c), 0, 0, line_});
        ++pos_;
    }

    void number() {
        std::size_t j = pos_;
        std::string digits;
        const auto run = [&] {
            while (j < src_.size() && (std::isdigit(static_cast<unsigned char>(src_[j])) || src_[j] == '_')) {
                if (src_[j] != '_') digits.push_back(src_[j]);
                ++j;
            }
        };
        run();
        bool is_float = false;
        if (j + 1 < src_.size() && src_[j] == '.' && std::isdigit(static_cast<unsigned char>(src_[j + 1]))) {
            is_float = true;
            digits.push_back(src_[j++]);
            run();
        }
        if (j < src_.size() && (src_[j] == 'e' || src_[j] == 'E')) {
            std::size_t k = j + 1;
            if (k < src_.size() && (src_[k] == '+' || src_[k] == '-')) ++k;
            if (k < src_.size() && std::isdigit(static_cast<unsigned char>(src_[k]))) {
                is_float = true;
                digits.append(src_.substr(j, k - j));
                j = k;
                run();
            }
        }
        Token t{is_float ? Tok::Float : Tok::Int, digits, 0, 0, line_};
        errno = 0;
        if (is_float) {
            t.fval = std::strtod(digits.c_str(), nullptr);
        } else {
            t.ival = std::strtoll(digits.c_str(), nullptr, 10);
            if (errno == ERANGE) fail("integer literal too large");
        }
        tokens_.push_back(std::move(t));
        pos_ = j;
    }

    void string(char quote) {
        std::string out;
        std::size_t j = pos_ + 1;
        const int start_line = line_;
        while (true) {
            if (j >= src_.size()) fail("unterminated string");
            const char c = src_[j];
            if (c == quote) break;
            if (c == '\n') ++line_;
            if (c != '\\') {
                out.push_back(c);
                ++j;
                continue;
            }
            if (j + 1 >= src_.size()) fail("unterminated string");
            const char e = src_[j + 1];
            j += 2;
            switch (e) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            case '\'': out.push_back('\''); break;
            case '"': out.push_back('"'); break;
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'v': out.push_back('\v'); break;
            case '0': out.push_back('\0'); break;
            case '\n': ++line_; break;  // line continuation
            case 'x':
            case 'u':
            case 'U': {
                const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                if (j + n > src_.size()) fail("truncated escape in string");
                char32_t cp = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    const char h = src_[j + k];
                    if (!std::isxdigit(static_cast<unsigned char>(h))) fail("bad escape in string");
                    cp = cp * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                             ? h - '0'
                                                             : (std::tolower(h) - 'a' + 10));
                }
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("bad escape in string");
                utf8::append(out, cp);
                j += n;
                break;
            }
            default:  // unknown escapes stay as written
                out.push_back('\\');
                out.push_back(e);
            }
        }
        tokens_.push_back(Token{Tok::String, std::move(out), 0, 0, start_line});
        pos_ = j + 1;
    }

    const Options& opt_;
    std::string src_;
    std::size_t pos_ = 0;
    int line_ = 1;
    char last_ = '\0';
    std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> lex(std::string_view source, const Options& options) { return Lexer(source, options).run(); }

}  // namespace velto::tokenizer::jinja::detail
