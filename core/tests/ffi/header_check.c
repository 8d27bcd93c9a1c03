/* The interface header must compile as C; this also calls a few entries
 * from C to show the declarations link as plain C symbols. */
#include "velto/core_ffi.h"

int velto_test_c_caller(void) {
    CoreCallStatus status = {0, {0, 0, 0}};
    CoreByteBuffer tier = velto_core_fn_func_tier_for_memory(16ull << 30, &status);
    int ok = status.code == CORE_CALL_SUCCESS && tier.len == 4 && tier.data[3] == 2;
    velto_core_buffer_free(tier, &status);
    return ok && velto_core_contract_version() == VELTO_CORE_CONTRACT_VERSION;
}
