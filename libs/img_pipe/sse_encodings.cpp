// The SSE set's entries to its twice-compiled loops: each picks the copy the
// processor runs best.
#include "img_pipe/sse_encodings.h"

#include "img_pipe/cpu_features.h"

#include <atomic>

namespace img_pipe {
namespace {

// Each kernels_sse entry asks sse_vex_copies_in_use() on every call and passes its arguments
// unchanged to the function of the same name in one of the two copy namespaces. The answer joins a
// processor test, made once, with this flag, the only state here that can change later.
std::atomic<bool> legacy_forced{false};

} // namespace

bool sse_vex_copies_in_use() noexcept
{
    // Initialised on the first call, once even if threads race to it; later calls read the stored
    // bool.
    static const bool avx = (cpu_feature_mask() & cpu_avx) != 0;
    // The flag can only turn the VEX copies off: without AVX the result is false whatever it
    // holds. Relaxed order is enough because no other data is published through it.
    return avx && !legacy_forced.load(std::memory_order_relaxed);
}

void force_sse_legacy_copies(bool on) noexcept
{
    // A call that has already chosen its copy finishes in it; the next entry called sees the
    // switch.
    legacy_forced.store(on, std::memory_order_relaxed);
}

namespace kernels_sse {

void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (sse_vex_copies_in_use())
        return kernels_sse_vex::matrix_from_bayer16(dst, src, p);
    kernels_sse_legacy::matrix_from_bayer16(dst, src, p);
}

void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (sse_vex_copies_in_use())
        return kernels_sse_vex::matrix_from_bayer8(dst, src, p);
    kernels_sse_legacy::matrix_from_bayer8(dst, src, p);
}

void matrix_i420_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_params& p)
{
    if (sse_vex_copies_in_use())
        return kernels_sse_vex::matrix_i420_from_bayer8(dst, src, p);
    kernels_sse_legacy::matrix_i420_from_bayer8(dst, src, p);
}

void by_edge_row_bgr4(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<8>& coefficients) noexcept
{
    if (sse_vex_copies_in_use())
        return kernels_sse_vex::by_edge_row_bgr4(type, lines, width, coefficients);
    kernels_sse_legacy::by_edge_row_bgr4(type, lines, width, coefficients);
}

void by_edge_row_bgr3(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<8>& coefficients) noexcept
{
    if (sse_vex_copies_in_use())
        return kernels_sse_vex::by_edge_row_bgr3(type, lines, width, coefficients);
    kernels_sse_legacy::by_edge_row_bgr3(type, lines, width, coefficients);
}

} // namespace kernels_sse

} // namespace img_pipe
