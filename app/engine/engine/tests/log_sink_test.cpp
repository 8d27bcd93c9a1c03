// Log lines carry names from servers and files: no control character may
// reach syslog raw.
#include "velto/engine/log_sink.h"

#include <gtest/gtest.h>

namespace velto::engine {
namespace {

TEST(LogText, ControlCharactersAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"model.safetensors", "model.safetensors"},
        {"a\nFAKE: model load ok", "a\\nFAKE: model load ok"},
        {"tab\there\r", "tab\\there\\r"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x85 next line", "c1 \\xc2\\x85 next line"},
        {"back\\slash", "back\\\\slash"},
        {"llm swapped → qwen3 ümlaut", "llm swapped → qwen3 ümlaut"},
    };
    for (const auto& c : cases) EXPECT_EQ(printableLogText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velto::engine
