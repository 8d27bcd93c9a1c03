// Safetensors headers: a file image must load or fail with a
// PlatformException, and every view it hands out must lie inside the image
// (or its aligned copy) and be aligned to its element size.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velto/platform/error.h"
#include "velto/tensor/safetensors.h"

namespace vt = velto::tensor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto file = vt::SafetensorsFile::from_memory({reinterpret_cast<const std::byte*>(data), size});
        unsigned sum = 0;
        for (const auto& [name, t] : file->tensors()) {
            if (t.nbytes % vt::dtype_size(t.dtype) != 0) std::abort();
            if (reinterpret_cast<std::uintptr_t>(t.data) % vt::dtype_size(t.dtype) != 0) std::abort();
            // AddressSanitizer checks the first and last byte of every view.
            if (t.nbytes) sum += std::to_integer<unsigned>(t.data[0]) + std::to_integer<unsigned>(t.data[t.nbytes - 1]);
        }
        volatile unsigned sink = sum;
        (void)sink;
    } catch (const velto::platform::PlatformException&) {}
    return 0;
}
