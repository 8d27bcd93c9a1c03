#include "velto/core/commands.h"

#include <optional>
#include <vector>

#include "velto/core/unicode.h"

namespace velto::core::commands {

namespace {

enum class Kind { LineBreak, Scratch, SentenceMark, InnerMark };

struct Command {
    Kind kind;
    std::string_view effect;  // line feeds or the mark
    std::size_t consumed;
};

struct Row {
    std::string_view w1;
    std::string_view w2;  // empty: a one-word command
    Command command;
};

constexpr Row kTable[] = {
    {"new", "line", {Kind::LineBreak, "\n", 2}},
    {"new", "paragraph", {Kind::LineBreak, "\n\n", 2}},
    {"scratch", "that", {Kind::Scratch, "", 2}},
    {"period", "", {Kind::SentenceMark, ".", 1}},
    {"full", "stop", {Kind::SentenceMark, ".", 2}},
    {"question", "mark", {Kind::SentenceMark, "?", 2}},
    {"exclamation", "point", {Kind::SentenceMark, "!", 2}},
    {"exclamation", "mark", {Kind::SentenceMark, "!", 2}},
    {"comma", "", {Kind::InnerMark, ",", 1}},
    {"colon", "", {Kind::InnerMark, ":", 1}},
    {"semicolon", "", {Kind::InnerMark, ";", 1}},
};

std::optional<Command> lookup(std::string_view w1, const std::optional<std::string>& w2) {
    for (const Row& row : kTable) {
        if (row.w1 != w1) continue;
        if (row.w2.empty()) return row.command;
        if (w2 && *w2 == row.w2) return row.command;
    }
    return std::nullopt;
}

bool ends_with_any(const std::string& s, std::string_view chars) {
    return !s.empty() && chars.find(s.back()) != std::string_view::npos;
}

void append_mark(std::string& out, const Command& command, std::string_view space) {
    trim_trailing_blanks(out);
    if (out.empty() || out.back() == '\n') return;
    const char mark = command.effect.front();
    if (command.kind == Kind::SentenceMark) {
        if (ends_with_any(out, ",:;")) out.pop_back();
        if (!ends_with_any(out, ".!?")) out += mark;
    } else if (out.back() != mark && !ends_with_any(out, ".!?")) {
        out += mark;
    }
    out += space;
}

void scratch(std::string& out) {
    std::string_view rest = unicode::trim_end(out);
    while (!rest.empty() && std::string_view(".!?").find(rest.back()) != std::string_view::npos) rest.remove_suffix(1);
    const std::size_t boundary = rest.find_last_of(".!?\n");
    std::size_t cut = boundary == std::string_view::npos ? 0 : boundary + 1;
    std::size_t blanks_end = cut;
    while (blanks_end < out.size() && (out[blanks_end] == ' ' || out[blanks_end] == '\t')) ++blanks_end;
    if (blanks_end < out.size()) cut = blanks_end;
    out.resize(cut);
}

}  // namespace

std::string normalize_word(std::string_view core) {
    std::size_t start = core.size(), end = 0;
    for (const unicode::Scalar s : unicode::scalars(core)) {
        if (!unicode::is_alphanumeric(s.value)) continue;
        if (start == core.size()) start = s.offset;
        end = s.offset + s.size;
    }
    if (start >= end) return {};
    return unicode::to_lower(core.substr(start, end - start));
}

void trim_trailing_blanks(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
}

bool voice_commands_supported(std::string_view language) {
    const std::size_t cut = language.find_first_of("-_");
    return unicode::to_lower(language.substr(0, cut)) == "en";
}

std::string apply_voice_commands(std::string_view transcript, bool enabled) {
    if (!enabled) return std::string(transcript);
    const auto tokens = dictionary::tokenize(transcript);
    std::string out;
    out.reserve(transcript.size());
    std::size_t i = 0;
    while (i < tokens.size()) {
        const Token& token = tokens[i];
        if (token.core.empty() && token.tail.empty()) {
            out += token.space;
            ++i;
            continue;
        }
        const std::string w1 = normalize_word(token.core);
        std::optional<std::string> w2;
        if (i + 1 < tokens.size()) w2 = normalize_word(tokens[i + 1].core);
        const auto command = w1.empty() ? std::nullopt : lookup(w1, w2);
        if (!command) {
            out += token.core;
            out += token.tail;
            out += token.space;
            ++i;
            continue;
        }
        switch (command->kind) {
        case Kind::LineBreak:
            trim_trailing_blanks(out);
            out += command->effect;
            break;
        case Kind::Scratch: scratch(out); break;
        case Kind::SentenceMark:
        case Kind::InnerMark: append_mark(out, *command, tokens[i + command->consumed - 1].space); break;
        }
        i += command->consumed;
    }
    return out;
}

}  // namespace velto::core::commands
