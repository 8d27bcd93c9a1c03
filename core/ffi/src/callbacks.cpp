#include "callbacks.h"

#include <atomic>

#include "frame.h"

namespace velto::core::ffi {

namespace {

// Registered once at start-up and never freed: a replaced table may still
// be in use on another thread.
template <class Table>
std::atomic<const Table*>& slot() {
    static std::atomic<const Table*> table{nullptr};
    return table;
}

template <class Table>
void store(const Table* table) {
    slot<Table>().store(table ? new Table(*table) : nullptr, std::memory_order_release);
}

template <class Table>
constexpr const char* interface_name() {
    if constexpr (std::is_same_v<Table, VeltoCoreVTableSttEngine>) return "SttEngine";
    if constexpr (std::is_same_v<Table, VeltoCoreVTableLlmEngine>) return "LlmEngine";
    if constexpr (std::is_same_v<Table, VeltoCoreVTableTextOutput>) return "TextOutput";
    if constexpr (std::is_same_v<Table, VeltoCoreVTableStateObserver>) return "StateObserver";
}

CoreCallStatus fresh_status() { return CoreCallStatus{CORE_CALL_SUCCESS, {0, 0, nullptr}}; }

// The outcome of an engine call: code 0 returns, code 1 throws the lifted
// EngineError, anything else (or an unreadable error) a CallbackFailure.
void check_engine_status(CoreCallStatus& status) {
    OwnedBuffer error(status.error_buf);
    status.error_buf = {0, 0, nullptr};
    if (status.code == CORE_CALL_SUCCESS) return;
    if (status.code == CORE_CALL_ERROR) {
        EngineError lifted;
        try {
            lifted = error.value<EngineError>();
        } catch (const LiftError& e) {
            throw pipeline::CallbackFailure{e.what()};
        }
        throw lifted;
    }
    throw pipeline::CallbackFailure{error.text()};
}

}  // namespace

void register_table(const VeltoCoreVTableSttEngine* table) { store(table); }
void register_table(const VeltoCoreVTableLlmEngine* table) { store(table); }
void register_table(const VeltoCoreVTableTextOutput* table) { store(table); }
void register_table(const VeltoCoreVTableStateObserver* table) { store(table); }

template <class Table>
const Table& CallbackObject<Table>::table() {
    const Table* t = slot<Table>().load(std::memory_order_acquire);
    if (!t) throw pipeline::CallbackFailure{std::string("no callback table registered for ") + interface_name<Table>()};
    return *t;
}

template <class Table>
CallbackObject<Table>::~CallbackObject() {
    // Without a table nothing was ever called and there is no one to tell.
    if (const Table* t = slot<Table>().load(std::memory_order_acquire); t && t->release) t->release(handle_);
}

template class CallbackObject<VeltoCoreVTableSttEngine>;
template class CallbackObject<VeltoCoreVTableLlmEngine>;
template class CallbackObject<VeltoCoreVTableTextOutput>;
template class CallbackObject<VeltoCoreVTableStateObserver>;

namespace {
// Calls an engine's operation entry and reads its outcome; a result buffer
// the entry filled is freed even when the outcome is a failure.
template <class F>
std::string engine_call(F&& call) {
    CoreByteBuffer result{0, 0, nullptr};
    CoreCallStatus status = fresh_status();
    call(&result, &status);
    OwnedBuffer owned(result);
    check_engine_status(status);
    return owned.text();
}
}  // namespace

std::string SttCallback::transcribe(std::vector<float> samples) {
    const auto& t = table();
    return engine_call([&](CoreByteBuffer* r, CoreCallStatus* s) { t.transcribe(handle(), lower(samples), r, s); });
}

std::string LlmCallback::refine(std::string system, std::string user) {
    const auto& t = table();
    return engine_call([&](CoreByteBuffer* r, CoreCallStatus* s) {
        t.refine(handle(), make_buffer(system), make_buffer(user), r, s);
    });
}

void OutputCallback::insert(std::string text) {
    const auto& t = table();
    engine_call([&](CoreByteBuffer* r, CoreCallStatus* s) { t.insert(handle(), make_buffer(text), r, s); });
}

void ObserverCallback::on_state(SessionState state) {
    const auto& t = table();
    CoreByteBuffer ignored{0, 0, nullptr};
    CoreCallStatus status = fresh_status();
    t.on_state(handle(), lower(state), &ignored, &status);
    OwnedBuffer owned(ignored);
    OwnedBuffer error(status.error_buf);
    switch (status.code) {
    case CORE_CALL_SUCCESS: return;
    case CORE_CALL_ERROR: throw EngineError::cancelled();
    default: throw pipeline::CallbackFailure{error.text()};
    }
}

}  // namespace velto::core::ffi
