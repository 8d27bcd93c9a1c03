// The update feed (an appcast): any bytes parse to items or an error, and
// picking the newest release above a version never fails.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "velto/update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto feed = velto::update::parseFeed(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const QString& current : {QStringLiteral("0.1.0"), QStringLiteral("10.2.3b4")})
        (void)velto::update::newestAbove(feed.items, current);
    return 0;
}
