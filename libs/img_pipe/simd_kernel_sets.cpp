// The SSE and AVX2 kernel sets. Their kernels are compiled with their own
// instruction-set flags and reached only through these records, which the
// selection hands out only on processors that run them. They offer nothing
// yet, so every request falls through to the generic set.
#include "img_pipe/kernel_set.h"

#include "img_pipe/cpu_features.h"

namespace img_pipe {

kernel_set sse_kernel_set()
{
    kernel_set set;
    set.required_mask = cpu_sse41;
    return set;
}

kernel_set avx2_kernel_set()
{
    kernel_set set;
    set.required_mask = cpu_avx2;
    return set;
}

} // namespace img_pipe
