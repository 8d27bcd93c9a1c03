#include "velto/engine/app_context.h"

#include "velto/engine/text_inserter.h"
#include "velto/platform/x11/active_window.h"

namespace velto::engine {

AppContext::AppContext()
    : AppContext([] {
          const auto app = platform::x11::frontmostApp();
          return FrontmostApp{app.id, app.name};
      }) {}

AppContext::AppContext(Reader reader) : reader_(std::move(reader)) {}

FrontmostApp AppContext::frontmostApp() const {
    FrontmostApp app;
    TextInserter::blockingMainThreadHop([&] { app = reader_(); });
    return app;
}

std::string AppContext::frontmostBundleId() const { return frontmostApp().bundleId; }

ModeInputs AppContext::modeInputs() const {
    ModeInputs in;
    in.bundleId = frontmostBundleId();
    in.quickModeId = quickModeIdProvider();
    in.overrides = overridesProvider();
    in.customModes = customModesProvider();
    return in;
}

}  // namespace velto::engine
