#include "velto/core/types.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "velto/core/unicode.h"

namespace velto::core {

std::string EngineError::display() const {
    switch (kind) {
    case Kind::Audio: return "audio error: " + message;
    case Kind::Transcription: return "transcription failed: " + message;
    case Kind::Cleanup: return "cleanup failed: " + message;
    case Kind::Insertion: return "text insertion failed: " + message;
    case Kind::Cancelled: return "cancelled";
    }
    return {};
}

std::string SessionError::display() const {
    return "invalid transition: " + event + " is not allowed in state " + state;
}

std::string_view case_name(SessionState::Kind kind) {
    using K = SessionState::Kind;
    switch (kind) {
    case K::Idle: return "Idle";
    case K::Recording: return "Recording";
    case K::Transcribing: return "Transcribing";
    case K::Refining: return "Refining";
    case K::Inserting: return "Inserting";
    case K::Error: return "Error";
    case K::Cancelled: return "Cancelled";
    }
    return {};
}

std::string_view case_name(SessionEvent::Kind kind) {
    using K = SessionEvent::Kind;
    switch (kind) {
    case K::StartRecording: return "StartRecording";
    case K::StopRecording: return "StopRecording";
    case K::TranscriptionReady: return "TranscriptionReady";
    case K::SkipRefinement: return "SkipRefinement";
    case K::RefinementReady: return "RefinementReady";
    case K::InsertionDone: return "InsertionDone";
    case K::Cancel: return "Cancel";
    case K::Fail: return "Fail";
    case K::Reset: return "Reset";
    }
    return {};
}

namespace {
std::string with_message(std::string_view name, std::string_view message) {
    std::string out(name);
    out += " { message: ";
    out += debug_quoted(message);
    out += " }";
    return out;
}
}  // namespace

std::string debug_text(const SessionState& state) {
    if (state.kind == SessionState::Kind::Error) return with_message("Error", state.message);
    return std::string(case_name(state.kind));
}

std::string debug_text(const SessionEvent& event) {
    if (event.kind == SessionEvent::Kind::Fail) return with_message("Fail", event.message);
    return std::string(case_name(event.kind));
}

bool is_debug_escaped(char32_t cp) {
    if (cp == U' ') return false;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return true;
    default: return false;
    }
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = unicode::decode_next(text, pos);
        switch (cp) {
        case U'\\': out += "\\\\"; continue;
        case U'"': out += "\\\""; continue;
        case U'\t': out += "\\t"; continue;
        case U'\r': out += "\\r"; continue;
        case U'\n': out += "\\n"; continue;
        case U'\0': out += "\\0"; continue;
        default: break;
        }
        if (is_debug_escaped(cp)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            unicode::append_utf8(out, cp);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace velto::core
