// Application objects serving the core: one handle registry per protocol,
// the static callback tables the core calls, and the wrappers for callback
// objects held by the core.
#include <cstdio>
#include <map>
#include <mutex>

#include "detail.h"

namespace velto_core {

namespace detail {

// Handles count from 1 per registry and are never reused; each entry keeps
// its object alive until the core releases the handle.
template <class T>
class CoreHandleMap {
public:
    std::uint64_t insert(std::shared_ptr<T> object) {
        std::lock_guard guard(lock);
        const std::uint64_t handle = currentHandle++;
        map.emplace(handle, std::move(object));
        return handle;
    }
    std::shared_ptr<T> get(std::uint64_t handle) {
        std::lock_guard guard(lock);
        const auto it = map.find(handle);
        return it == map.end() ? nullptr : it->second;
    }
    bool remove(std::uint64_t handle) {
        std::shared_ptr<T> dropped;  // destroyed after the lock is released
        std::lock_guard guard(lock);
        const auto it = map.find(handle);
        if (it == map.end()) return false;
        dropped = std::move(it->second);
        map.erase(it);
        return true;
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return map.size();
    }

private:
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<T>> map;
    std::uint64_t currentHandle = 1;
};

namespace {

// Made on first use and never destroyed, so a release arriving during
// process exit still finds its registry.
template <class T>
CoreHandleMap<T>& registry() {
    static auto* map = new CoreHandleMap<T>();
    return *map;
}

template <class T>
constexpr const char* protocolName() {
    if constexpr (std::is_same_v<T, SttEngine>) return "SttEngine";
    if constexpr (std::is_same_v<T, LlmEngine>) return "LlmEngine";
    if constexpr (std::is_same_v<T, TextOutput>) return "TextOutput";
    if constexpr (std::is_same_v<T, StateObserver>) return "StateObserver";
}

void reportFailure(CoreCallStatus* status, const std::string& description) {
    status->code = CORE_CALL_PANIC;
    status->error_buf = toCore(description);
}

// Looks the object up, lets `body` call it, and writes every outcome to the
// status; nothing is thrown into the core.
template <class T, class F>
void serve(std::uint64_t handle, CoreCallStatus* status, F&& body) noexcept {
    try {
        std::shared_ptr<T> object = registry<T>().get(handle);
        if (!object) throw CoreBindingError(CoreBindingError::Case::unexpectedStaleHandle);
        try {
            body(*object);
        } catch (const EngineError& e) {
            status->code = CORE_CALL_ERROR;
            status->error_buf = lower(e);
        }
    } catch (const CoreBindingError& e) {
        reportFailure(status, e.description());
    } catch (const std::exception& e) {
        reportFailure(status, e.what());
    } catch (...) {
        reportFailure(status, "unknown exception");
    }
}

// Argument buffers are the callee's to free, whether or not it reads them.
struct Args {
    std::vector<CoreByteBuffer> buffers;
    ~Args() {
        for (auto& b : buffers) freeBuffer(b);
    }
    CoreByteBuffer take(std::size_t i) {
        CoreByteBuffer b = buffers[i];
        buffers[i] = {0, 0, nullptr};
        return b;
    }
};

template <class T>
void release(std::uint64_t handle) noexcept {
    if (!registry<T>().remove(handle)) {
        std::printf("velto_core: %s handle %llu was not registered when the core released it\n", protocolName<T>(),
                    static_cast<unsigned long long>(handle));
        std::fflush(stdout);
    }
}

void sttTranscribe(std::uint64_t handle, CoreByteBuffer samples, CoreByteBuffer* result, CoreCallStatus* status) {
    Args args{{samples}};
    serve<SttEngine>(handle, status, [&](SttEngine& engine) {
        const auto lifted = lift<std::vector<float>>(args.take(0));
        *result = toCore(engine.transcribe(lifted));
    });
}

void llmRefine(std::uint64_t handle, CoreByteBuffer system, CoreByteBuffer user, CoreByteBuffer* result,
               CoreCallStatus* status) {
    Args args{{system, user}};
    serve<LlmEngine>(handle, status, [&](LlmEngine& engine) {
        const std::string s = liftText(args.take(0));
        const std::string u = liftText(args.take(1));
        *result = toCore(engine.refine(s, u));
    });
}

void outputInsert(std::uint64_t handle, CoreByteBuffer text, void*, CoreCallStatus* status) {
    Args args{{text}};
    serve<TextOutput>(handle, status, [&](TextOutput& output) { output.insert(liftText(args.take(0))); });
}

void observerOnState(std::uint64_t handle, CoreByteBuffer state, void*, CoreCallStatus* status) {
    Args args{{state}};
    serve<StateObserver>(handle, status,
                         [&](StateObserver& observer) { observer.onState(lift<SessionState>(args.take(0))); });
}

const VeltoCoreVTableSttEngine kSttTable{sttTranscribe, release<SttEngine>};
const VeltoCoreVTableLlmEngine kLlmTable{llmRefine, release<LlmEngine>};
const VeltoCoreVTableTextOutput kOutputTable{outputInsert, release<TextOutput>};
const VeltoCoreVTableStateObserver kObserverTable{observerOnState, release<StateObserver>};

}  // namespace

std::uint64_t registerCallback(std::shared_ptr<SttEngine> object) {
    return registry<SttEngine>().insert(std::move(object));
}
std::uint64_t registerCallback(std::shared_ptr<LlmEngine> object) {
    return registry<LlmEngine>().insert(std::move(object));
}
std::uint64_t registerCallback(std::shared_ptr<TextOutput> object) {
    return registry<TextOutput>().insert(std::move(object));
}
std::uint64_t registerCallback(std::shared_ptr<StateObserver> object) {
    return registry<StateObserver>().insert(std::move(object));
}

std::size_t registeredCount(const char* protocol) {
    const std::string p = protocol;
    if (p == "SttEngine") return registry<SttEngine>().size();
    if (p == "LlmEngine") return registry<LlmEngine>().size();
    if (p == "TextOutput") return registry<TextOutput>().size();
    if (p == "StateObserver") return registry<StateObserver>().size();
    return 0;
}

CallbackTables callbackTables() { return {&kSttTable, &kLlmTable, &kOutputTable, &kObserverTable}; }

void registerCallbackTables() {
    velto_core_fn_init_callback_vtable_llmengine(&kLlmTable);
    velto_core_fn_init_callback_vtable_stateobserver(&kObserverTable);
    velto_core_fn_init_callback_vtable_sttengine(&kSttTable);
    velto_core_fn_init_callback_vtable_textoutput(&kOutputTable);
}

}  // namespace detail

// ---- wrappers for callback objects held by the core

namespace {
const detail::HandleOps kSttOps{"SttEngineImpl", velto_core_fn_clone_sttengine, velto_core_fn_free_sttengine};
const detail::HandleOps kLlmOps{"LlmEngineImpl", velto_core_fn_clone_llmengine, velto_core_fn_free_llmengine};
const detail::HandleOps kOutputOps{"TextOutputImpl", velto_core_fn_clone_textoutput, velto_core_fn_free_textoutput};
const detail::HandleOps kObserverOps{"StateObserverImpl", velto_core_fn_clone_stateobserver,
                                     velto_core_fn_free_stateobserver};
}  // namespace

using detail::coreCall;
using detail::liftText;
using detail::lower;
using detail::toCore;

SttEngineImpl::SttEngineImpl(UnsafeFromRawPointer, void* handle) : handle_(kSttOps, handle) {}
SttEngineImpl::SttEngineImpl(NoPointer) : handle_(kSttOps, nullptr) {}
void* SttEngineImpl::clonePointer() const { return handle_.clone(); }
SttEngineImpl::~SttEngineImpl() = default;
std::string SttEngineImpl::transcribe(const std::vector<float>& samples) {
    void* self = clonePointer();
    return liftText(coreCall<EngineError>(
        [&](CoreCallStatus* s) { return velto_core_fn_method_sttengine_transcribe(self, lower(samples), s); }));
}

LlmEngineImpl::LlmEngineImpl(UnsafeFromRawPointer, void* handle) : handle_(kLlmOps, handle) {}
LlmEngineImpl::LlmEngineImpl(NoPointer) : handle_(kLlmOps, nullptr) {}
void* LlmEngineImpl::clonePointer() const { return handle_.clone(); }
LlmEngineImpl::~LlmEngineImpl() = default;
std::string LlmEngineImpl::refine(const std::string& system, const std::string& user) {
    void* self = clonePointer();
    return liftText(coreCall<EngineError>([&](CoreCallStatus* s) {
        return velto_core_fn_method_llmengine_refine(self, toCore(system), toCore(user), s);
    }));
}

TextOutputImpl::TextOutputImpl(UnsafeFromRawPointer, void* handle) : handle_(kOutputOps, handle) {}
TextOutputImpl::TextOutputImpl(NoPointer) : handle_(kOutputOps, nullptr) {}
void* TextOutputImpl::clonePointer() const { return handle_.clone(); }
TextOutputImpl::~TextOutputImpl() = default;
void TextOutputImpl::insert(const std::string& text) {
    void* self = clonePointer();
    coreCall<EngineError>([&](CoreCallStatus* s) { velto_core_fn_method_textoutput_insert(self, toCore(text), s); });
}

StateObserverImpl::StateObserverImpl(UnsafeFromRawPointer, void* handle) : handle_(kObserverOps, handle) {}
StateObserverImpl::StateObserverImpl(NoPointer) : handle_(kObserverOps, nullptr) {}
void* StateObserverImpl::clonePointer() const { return handle_.clone(); }
StateObserverImpl::~StateObserverImpl() = default;
void StateObserverImpl::onState(const SessionState& state) {
    void* self = clonePointer();
    detail::infallible([&] {
        coreCall([&](CoreCallStatus* s) { velto_core_fn_method_stateobserver_on_state(self, lower(state), s); });
    });
}

}  // namespace velto_core
