// The SSE set's loops that are bound by their number of instructions are
// compiled twice: for every processor with SSE4.1, in the legacy encoding
// whose two-operand instructions overwrite an operand (so a value still
// needed is copied first, and only aligned vectors can be memory operands),
// and VEX-encoded for processors with AVX, whose three-operand forms need
// neither the copies nor separate unaligned loads. Both copies are the same
// source, the same operations in the same order: the same bytes. The build
// puts each copy's functions in a namespace of its own (the kernels_sse
// names renamed); the kernels_sse functions below pick one by the processor.
// The copies define nothing with external linkage but those functions, so
// no VEX-encoded code can stand in for baseline code at link time.
#pragma once

#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/simd_matrix_demosaic.h"

namespace img_pipe {

/// True where the processor and the OS support AVX (and no test asked for
/// the legacy copies): the SSE set then runs its VEX-encoded copies.
bool sse_vex_copies_in_use() noexcept;

/// For tests: while on, the SSE set runs its legacy-encoded copies on any
/// processor, so both copies can be compared on one machine.
void force_sse_legacy_copies(bool on) noexcept;

#define ORV_SSE_COPY_FUNCTIONS                                                                                      \
    void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src,                       \
                             const transform_params& p);                                                            \
    void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,                        \
                            const transform_params& p);                                                             \
    void matrix_i420_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,                   \
                                 const transform_params& p);                                                        \
    void by_edge_row_bgr4(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,                     \
                          const demosaic_coefficients<8>& coefficients) noexcept;                                   \
    void by_edge_row_bgr3(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,                     \
                          const demosaic_coefficients<8>& coefficients) noexcept;

namespace kernels_sse_legacy {
ORV_SSE_COPY_FUNCTIONS
} // namespace kernels_sse_legacy

namespace kernels_sse_vex {
ORV_SSE_COPY_FUNCTIONS
} // namespace kernels_sse_vex

#undef ORV_SSE_COPY_FUNCTIONS

} // namespace img_pipe
