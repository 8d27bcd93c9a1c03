// The application in front and the mode inputs the core resolves a
// dictation's mode from.
#pragma once

#include "velto/engine/core_seam.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto::engine {

struct FrontmostApp {
    std::string bundleId;
    std::string name;
    bool operator==(const FrontmostApp&) const = default;
};

// What resolving a mode takes, read in this order.
struct ModeInputs {
    std::string bundleId;
    std::optional<std::string> quickModeId;
    std::vector<AppModeOverride> overrides;
    std::vector<CustomMode> customModes;
};

class AppContext {
public:
    using Reader = std::function<FrontmostApp()>;

    // Reads the active X11 window.
    AppContext();
    explicit AppContext(Reader reader);

    std::function<std::optional<std::string>()> quickModeIdProvider = [] { return std::optional<std::string>(); };
    std::function<std::vector<AppModeOverride>()> overridesProvider = [] { return std::vector<AppModeOverride>(); };
    std::function<std::vector<CustomMode>()> customModesProvider = [] { return std::vector<CustomMode>(); };

    // "" when nothing is in front. Reads on the main thread, hopping there
    // synchronously from any other thread.
    std::string frontmostBundleId() const;
    FrontmostApp frontmostApp() const;

    // The frontmost identifier, then the three providers; the caller hands
    // them to the core's mode resolution.
    ModeInputs modeInputs() const;

private:
    Reader reader_;
};

}  // namespace velto::engine
