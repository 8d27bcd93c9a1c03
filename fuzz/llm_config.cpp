// The language model's config.json: it parses or fails with a
// PlatformException, and what parses holds the invariants the runtime needs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "velto/llm/model.h"
#include "velto/platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto c = velto::llm::ModelConfig::parse(std::string(reinterpret_cast<const char*>(data), size));
        if (c.head_dim == 0 || c.head_dim % 2 != 0 || c.num_kv_heads == 0 || c.num_heads % c.num_kv_heads != 0)
            std::abort();
        if (!(c.rope_theta > 1.0f) || !(c.rms_norm_eps > 0.0f)) std::abort();
        for (const auto id : c.eos_token_ids)
            if (id < 0) std::abort();
    } catch (const velto::platform::PlatformException&) {}
    return 0;
}
