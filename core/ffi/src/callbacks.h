// Core-side stand-ins for the application's callback objects: each holds
// the application's handle, calls through the registered table and releases
// the handle exactly once when the core drops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velto/core/pipeline.h"
#include "velto/core_ffi.h"

namespace velto::core::ffi {

void register_table(const VeltoCoreVTableSttEngine* table);
void register_table(const VeltoCoreVTableLlmEngine* table);
void register_table(const VeltoCoreVTableTextOutput* table);
void register_table(const VeltoCoreVTableStateObserver* table);

template <class Table>
class CallbackObject {
public:
    explicit CallbackObject(std::uint64_t handle) : handle_(handle) {}
    CallbackObject(const CallbackObject&) = delete;
    CallbackObject& operator=(const CallbackObject&) = delete;
    ~CallbackObject();
    std::uint64_t handle() const { return handle_; }

protected:
    // The registered table; a missing one is a callback failure.
    static const Table& table();

private:
    std::uint64_t handle_;
};

// Code 1 throws the lifted EngineError; any other failure throws
// pipeline::CallbackFailure with the application's description.
class SttCallback final : public CallbackObject<VeltoCoreVTableSttEngine>, public pipeline::SttEngine {
public:
    using CallbackObject::CallbackObject;
    std::string transcribe(std::vector<float> samples) override;
};

class LlmCallback final : public CallbackObject<VeltoCoreVTableLlmEngine>, public pipeline::LlmEngine {
public:
    using CallbackObject::CallbackObject;
    std::string refine(std::string system, std::string user) override;
};

class OutputCallback final : public CallbackObject<VeltoCoreVTableTextOutput>, public pipeline::TextOutput {
public:
    using CallbackObject::CallbackObject;
    void insert(std::string text) override;
};

// The observer declares no error: code 1 is thrown as an EngineError, which
// the pipeline treats as a broken contract.
class ObserverCallback final : public CallbackObject<VeltoCoreVTableStateObserver>, public pipeline::StateObserver {
public:
    using CallbackObject::CallbackObject;
    void on_state(SessionState state) override;
};

}  // namespace velto::core::ffi
