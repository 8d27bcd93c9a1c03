// The core's types as the engine uses them, until the application-side core
// interface provides its own mirrors under these names.
#pragma once

#include "velto/core/types.h"

#include <string>

namespace velto::engine {

using EngineError = core::EngineError;
using AppModeOverride = core::AppModeOverride;
using CustomMode = core::CustomMode;

// Where the core puts the final text of a dictation.
class TextOutput {
public:
    virtual ~TextOutput() = default;
    virtual void insert(const std::string& text) = 0;
};

}  // namespace velto::engine
