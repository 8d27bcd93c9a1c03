// A stand-in core for the contract tests: it reports a chosen contract
// version and checksums, and registering a callback table ends the process.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "velto/core_ffi.h"

namespace {
std::uint32_t version = VELTO_CORE_CONTRACT_VERSION;
const char* wrongChecksum = nullptr;  // "<kind>_<name>" of the checksum to report wrongly

[[noreturn]] void reached(const char* name) {
    std::fprintf(stderr, "fake core: %s was reached\n", name);
    std::fflush(stderr);
    _exit(3);
}

std::uint16_t checksum(const char* entry, std::uint16_t real) {
    return wrongChecksum && std::strcmp(entry, wrongChecksum) == 0 ? static_cast<std::uint16_t>(real + 1) : real;
}
}  // namespace

extern "C" {

void velto_fake_core_set(std::uint32_t contract_version, const char* wrong_checksum) {
    version = contract_version;
    wrongChecksum = wrong_checksum;
}

uint32_t velto_core_contract_version(void) { return version; }

#define FAKE_CHECKSUM(kind, name, signature)                                                              \
    uint16_t velto_core_checksum_##kind##_##name(void) {                                                  \
        return checksum(#kind "_" #name,                                                                  \
                        velto_core_interface_checksum(VELTO_CORE_INTERFACE_LINE(kind, name, signature))); \
    }
VELTO_CORE_INTERFACE(FAKE_CHECKSUM)
#undef FAKE_CHECKSUM

void velto_core_fn_init_callback_vtable_llmengine(const VeltoCoreVTableLlmEngine*) { reached("llmengine table"); }
void velto_core_fn_init_callback_vtable_stateobserver(const VeltoCoreVTableStateObserver*) {
    reached("stateobserver table");
}
void velto_core_fn_init_callback_vtable_sttengine(const VeltoCoreVTableSttEngine*) { reached("sttengine table"); }
void velto_core_fn_init_callback_vtable_textoutput(const VeltoCoreVTableTextOutput*) { reached("textoutput table"); }

}  // extern "C"
