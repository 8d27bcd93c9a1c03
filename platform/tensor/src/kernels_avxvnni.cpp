// AVX2 + FMA + F16C + AVX-VNNI: the AVX2 table with its 4-bit row products
// made with vpdpwssd.
#include "kernels_q4_ymm.h"

namespace velto::tensor::detail {

const KernelTable* avxvnni_kernels() {
    static const KernelTable table = [] {
        KernelTable t = *avx2_kernels();
        t.name = "avx2-vnni";
        t.q4_matvec = q4_matvec;
        t.q4_matvec_rows = q4_matvec_rows;
        return t;
    }();
    return &table;
}

}  // namespace velto::tensor::detail
