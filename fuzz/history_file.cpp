// The history file: any bytes are read or rejected, and what is read writes
// back to a file that reads as the same entries.
#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "history_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velto::TranscriptHistoryStore;
    const auto entries =
        TranscriptHistoryStore::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!entries) return 0;
    const auto again = TranscriptHistoryStore::decode(TranscriptHistoryStore::encode(*entries));
    if (!again || *again != *entries) std::abort();
    return 0;
}
