// The settings document: any bytes are read or rejected, and what is read
// writes back to a document that reads as the same settings.
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "settings_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = velto::decodeSettings(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!decoded) return 0;
    const auto again = velto::decodeSettings(velto::encodeSettings(decoded->values));
    if (!again || !(again->values == decoded->values)) std::abort();
    return 0;
}
