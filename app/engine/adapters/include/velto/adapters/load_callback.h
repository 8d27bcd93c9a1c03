#pragma once

#include "velto/engine/model_progress.h"

#include <functional>

namespace velto::engine {

// Receives what a model load goes through; called from any thread.
using ModelLoadCallback = std::function<void(const ModelLoadEvent&)>;

}  // namespace velto::engine
