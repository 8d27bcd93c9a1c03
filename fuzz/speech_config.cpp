// The speech model's config.json: it parses or fails with a PlatformException.
#include <cstdint>
#include <string>

#include "config.h"
#include "velto/platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        velto::platform::speech::parseConfig(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const velto::platform::PlatformException&) {}
    return 0;
}
