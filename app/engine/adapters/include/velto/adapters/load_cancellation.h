#pragma once

#include "velto/hub/hub.h"
#include "velto/llm/runtime.h"

namespace velto::engine {

// Stops a model load from any thread: both the runtime's steps and the hub
// client's transfers. Copies share the flags. A cancelled load fails with
// platform::cancellation_error().
class ModelLoadCancellation {
public:
    void cancel() const {
        runtime_.cancel();
        hub_.cancel();
    }
    bool cancelled() const { return runtime_.cancelled(); }
    const llm::Cancellation& runtime() const { return runtime_; }
    const hub::CancellationToken& hub() const { return hub_; }

private:
    llm::Cancellation runtime_;
    hub::CancellationToken hub_;
};

}  // namespace velto::engine
