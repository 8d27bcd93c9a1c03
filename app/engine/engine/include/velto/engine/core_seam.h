// The core's types as the engine uses them: the application-side mirrors.
#pragma once

#include "velto/core_binding.h"

namespace velto::engine {

using EngineError = velto_core::EngineError;
using AppModeOverride = velto_core::AppModeOverride;
using CustomMode = velto_core::CustomMode;
using TextOutput = velto_core::TextOutput;

}  // namespace velto::engine
