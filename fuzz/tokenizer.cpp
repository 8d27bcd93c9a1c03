// tokenizer.json loading, encoding and decoding. The input is the file, then
// optionally a NUL byte and the text to encode (a fixed sentence without one).
// Every failure must be a PlatformException; a streamed decode must equal the
// whole decode.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto/platform/error.h"
#include "velto/tokenizer/tokenizer.h"

using velto::tokenizer::StreamDecoder;
using velto::tokenizer::Tokenizer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string_view json = input.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos
                                      ? std::string_view("Hello, world! 12 apples\n  and caf\xC3\xA9.")
                                      : input.substr(cut + 1);
    try {
        const Tokenizer tokenizer = Tokenizer::from_json(json);
        const auto ids = tokenizer.encode(text);
        StreamDecoder stream(tokenizer);
        std::string streamed;
        for (const auto id : ids) streamed += stream.push(id);
        streamed += stream.finish();
        if (streamed != tokenizer.decode(ids)) std::abort();
    } catch (const velto::platform::PlatformException&) {}
    return 0;
}
