// Safetensors headers: a file image must load or fail with a
// PlatformException, and every view it hands out must lie inside the image
// (or its aligned copy) and be aligned to its element size. Small float
// matrices also go through the speech loader's int8 quantisers, of weights
// and of activations, which must take any values (NaN, infinity and huge
// finite ones among them) without undefined behaviour.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "velto/platform/error.h"
#include "velto/tensor/int8.h"
#include "velto/tensor/linalg.h"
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
            if (t.dtype == vt::DType::F32 && t.rank() == 2 && t.numel() > 0 && t.numel() <= 4096) {
                const int n = static_cast<int>(t.dim(0)), k = static_cast<int>(t.dim(1));
                std::vector<std::int8_t> packed(vt::int8_packed_bytes(n, k));
                std::vector<float> scale(n), row_sum(n);
                const bool finite = vt::quantize_int8_weight_rows(reinterpret_cast<const float*>(t.data), n, k, 0, n,
                                                                  packed.data(), scale.data(), row_sum.data());
                if (finite != vt::all_finite(t.dtype, t.data, t.numel())) std::abort();
                const float* w = reinterpret_cast<const float*>(t.data);
                if (finite) {
                    // The decoder's row quantiser, which only ever sees finite weights.
                    std::vector<std::int8_t> q(t.numel());
                    vt::Int8RowMatrix::quantize(w, std::size_t(n), std::size_t(k), q.data(), scale.data());
                    for (const std::int8_t c : q)
                        if (c < -127) std::abort();
                }
                // The same values as activations, with every rounding the encoder uses.
                vt::Int8Rows rows;
                for (const bool asymmetric : {false, true}) {
                    vt::resize_int8_rows(n, k, vt::int8_block, asymmetric, rows);
                    vt::quantize_int8_rows(w, k, std::size_t(k), 0, n, rows);
                }
                vt::quantize_int8_tensor(w, n, k, std::size_t(k), rows);
                // Finite values, however far apart, get a finite scale.
                if (finite && !(std::fabs(rows.scale[0]) <= std::numeric_limits<float>::max())) std::abort();
            }
        }
        volatile unsigned sink = sum;
        (void)sink;
    } catch (const velto::platform::PlatformException&) {}
    return 0;
}
