#include "velto/core/types.h"

#include <gtest/gtest.h>

using namespace velto::core;

TEST(EngineErrorDisplay, EachCase) {
    struct Case {
        EngineError error;
        const char* text;
    };
    const Case cases[] = {
        {EngineError::audio(""), "audio error: "},
        {EngineError::audio("mic gone"), "audio error: mic gone"},
        {EngineError::transcription("\"x\""), "transcription failed: \"x\""},
        {EngineError::cleanup("oom"), "cleanup failed: oom"},
        {EngineError::insertion("secure"), "text insertion failed: secure"},
        {EngineError::cancelled(), "cancelled"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(SessionErrorDisplay, EventComesFirst) {
    const SessionError e{"Recording", "StartRecording"};
    EXPECT_EQ(e.display(), "invalid transition: StartRecording is not allowed in state Recording");
}

TEST(DebugText, CaseNamesAndPayloads) {
    EXPECT_EQ(debug_text(SessionState::cancelled()), "Cancelled");
    EXPECT_EQ(debug_text(SessionEvent::stop_recording()), "StopRecording");
    EXPECT_EQ(debug_text(SessionState::error("")), "Error { message: \"\" }");
    // a, blank, quote, b, quote, line feed
    EXPECT_EQ(debug_text(SessionEvent::fail("a \"b\"\n")), "Fail { message: \"a \\\"b\\\"\\n\" }");
}

TEST(DebugQuoted, EscapeTable) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"it's", "\"it's\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {std::string("nul\0end", 7), "\"nul\\0end\""},
        {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},  // NEL, a C1 control
        {"a\xe2\x80\x8b"
         "b",
         "\"a\\u{200b}b\""},  // zero-width space (format)
        {"\xef\xbb\xbf", "\"\\u{feff}\""},  // BOM (format)
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u{2028}\\u{2029}\""},
        {"\xc2\xa0", "\"\\u{a0}\""},  // no-break space
        {"\xcd\xb8", "\"\\u{378}\""},  // unassigned
        {"\xee\x80\x80", "\"\\u{e000}\""},  // private use
        {"caf\xc3\xa9 \xf0\x9f\x8e\x99", "\"caf\xc3\xa9 \xf0\x9f\x8e\x99\""},  // é and an emoji stay
        {"\xff", "\"\xef\xbf\xbd\""},  // an invalid byte reads as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.in), c.out) << c.in;
}
