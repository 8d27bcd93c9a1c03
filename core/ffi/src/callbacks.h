// Core-side stand-ins for the application's callback objects: each holds
// the application's handle, calls through the registered table and releases
// the handle exactly once when the core drops it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "velto/core/types.h"
#include "velto/core_ffi.h"

namespace velto::core::ffi {

// A callback that failed other than with an EngineError, or broke its
// contract; the pipeline ends the run with this text.
class CallbackFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    // The registered table, or a CallbackFailure naming the missing one.
    static const Table& table();

private:
    std::uint64_t handle_;
};

class SttCallback : public CallbackObject<VeltoCoreVTableSttEngine> {
public:
    using CallbackObject::CallbackObject;
    std::string transcribe(const std::vector<float>& samples) const;
};

class LlmCallback : public CallbackObject<VeltoCoreVTableLlmEngine> {
public:
    using CallbackObject::CallbackObject;
    std::string refine(const std::string& system, const std::string& user) const;
};

class OutputCallback : public CallbackObject<VeltoCoreVTableTextOutput> {
public:
    using CallbackObject::CallbackObject;
    void insert(const std::string& text) const;
};

class ObserverCallback : public CallbackObject<VeltoCoreVTableStateObserver> {
public:
    using CallbackObject::CallbackObject;
    void on_state(const SessionState& state) const;
};

}  // namespace velto::core::ffi
