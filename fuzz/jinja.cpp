// Chat-template parsing and rendering with the variables a chat template
// gets. fuzz_jinja_bytes renders the raw bytes; fuzz_jinja_utf8 first makes
// them valid UTF-8 (what a loaded template is). Every failure must be a
// PlatformException.
#include <cstdint>
#include <string>

#include "velto/platform/error.h"
#include "velto/tokenizer/jinja.h"

#ifdef VELTO_FUZZ_VALID_UTF8
#include "utf8.h"
#endif

namespace tk = velto::tokenizer;

namespace {

const tk::Value::Object& variables() {
    static const tk::Value::Object vars = [] {
        using V = tk::Value;
        const V tool_call = V::object({{"function", V::object({{"name", "lookup"}, {"arguments", "{\"q\": 1}"}})}});
        const V messages = V::array({
            V::object({{"role", "system"}, {"content", "Tidy the text."}}),
            V::object({{"role", "user"}, {"content", "hello  world\n\xC3\xA9t\xC3\xA9"}}),
            V::object({{"role", "assistant"},
                       {"content", "<think>\nok\n</think>\n\nHello."},
                       {"tool_calls", V::array({tool_call})}}),
            V::object({{"role", "tool"}, {"content", "42"}}),
        });
        const V tools = V::array({V::object(
            {{"type", "function"},
             {"function", V::object({{"name", "lookup"}, {"parameters", V::object({{"type", "object"}})}})}})});
        return tk::Value::Object{{"messages", messages},
                                 {"tools", tools},
                                 {"add_generation_prompt", true},
                                 {"enable_thinking", false},
                                 {"bos_token", "<|bos|>"},
                                 {"eos_token", "<|im_end|>"},
                                 {"numbers", V::array({1, -2, std::int64_t(1) << 62, 0.5})}};
    }();
    return vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
#ifdef VELTO_FUZZ_VALID_UTF8
    source = tk::utf8::lossy(source);
#endif
    // Smaller limits than a real render's keep each run fast.
    tk::jinja::Options options;
    options.max_output = 1u << 16;
    options.max_iterations = 1u << 14;
    try {
        tk::jinja::Template(source, options).render(variables());
    } catch (const velto::platform::PlatformException&) {}
    return 0;
}
