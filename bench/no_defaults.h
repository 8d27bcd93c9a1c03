// No settings file behind the stores: benches of the windows time their own
// work, not the disk's.
#pragma once

#include "user_defaults.h"

#include <optional>

namespace velto::ui::bench {

class NoDefaults final : public DefaultsDomain {
public:
    std::optional<QByteArray> readDocument(const QString&) const override { return std::nullopt; }
    bool contains(const QString&) const override { return false; }
    void writeDocument(const QString&, const QByteArray&) override {}
    void quarantine(const QString&) override {}
};

}  // namespace velto::ui::bench
