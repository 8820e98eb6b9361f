// Edge-directed demosaic of 8-bit Bayer images into BGR4 and BGR3 by the
// vector kernel sets: the records the row routines share, the coefficient
// conversion, the by-edge tables and getters of the SSE and AVX2 sets.
#pragma once

#include "img_pipe/kernel_set.h"

#include <cstdint>
#include <span>

namespace img_pipe {

/// The colour pair of one source row: what its even and odd columns hold.
enum class bayer_row_type : uint8_t {
    bg_row = 0, ///< B G ...; red on the rows above and below
    gb_row = 1, ///< G B ...; red on the rows above and below
    gr_row = 2, ///< G R ...; blue on the rows above and below
    rg_row = 3, ///< R G ...; blue on the rows above and below
};

/// The row type seen from an odd column: the same colours, the other parity
/// (a block of pixels starting at an odd column reads its row as this type).
constexpr bayer_row_type from_odd_column(bayer_row_type t)
{
    switch (t) {
    case bayer_row_type::bg_row:
        return bayer_row_type::gb_row;
    case bayer_row_type::gb_row:
        return bayer_row_type::bg_row;
    case bayer_row_type::gr_row:
        return bayer_row_type::rg_row;
    case bayer_row_type::rg_row:
        break;
    }
    return bayer_row_type::gr_row;
}

/// Row types of the even and the odd rows of a source format.
struct bayer_row_types {
    bayer_row_type even;
    bayer_row_type odd;
};
/// Only for the four 8-bit Bayer codes; any other code gives the BA81 types.
bayer_row_types by_edge_row_types(uint32_t src_fourcc) noexcept;

/// Three source rows (above, current, below) and the destination row.
struct demosaic_row_lines {
    const uint8_t* above = nullptr;
    const uint8_t* current = nullptr;
    const uint8_t* below = nullptr;
    uint8_t* dst = nullptr;
};

/// Colour-matrix coefficients in units of 1/64, each replicated across the
/// 16-bit lanes of one vector, and the two switches. Lanes is 8 for the
/// 128-bit kernels and 16 for the 256-bit kernels.
template <int Lanes>
struct alignas(32) demosaic_coefficients {
    int16_t k[9][Lanes];
    uint8_t color_matrix_enable;
    uint8_t green_smoothing;
};

/// Each matrix entry converted as the generic kernels convert it
/// (`kernels_generic::edge_matrix_factor`), so both sets give the same bytes.
template <int Lanes>
demosaic_coefficients<Lanes> make_demosaic_coefficients(const transform_params& p) noexcept;

namespace kernels_sse {

/// Width >= 32, height >= 2, both even; the source one of the four 8-bit
/// Bayer codes. Anything else is left untouched.
void by_edge_bgr4_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p);
void by_edge_bgr3_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p);
/// One row of width >= 32 (even) pixels; reads bytes 0 .. width-1 of the
/// three source rows and writes exactly width pixels. BGR4 rows where a
/// pixel starts a cache line (any row at a 4-byte aligned address) are
/// streamed from that line on in whole lines, the pixels before and after
/// them written with ordinary stores, so the speed does not depend on the
/// row's alignment; the caller fences before the rows are handed to
/// another thread.
void by_edge_row_bgr4(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<8>& coefficients) noexcept;
void by_edge_row_bgr3(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<8>& coefficients) noexcept;

/// Slot 2 of the SSE set and its table (8 rows, BGR4 then BGR3).
matrix_op get_by_edge_kernel(image_key dst, image_key src) noexcept;
std::span<const basic_kernel_entry<matrix_op>> by_edge_table() noexcept;

} // namespace kernels_sse

namespace kernels_avx2 {

/// As the SSE kernels with 256-bit vectors, width >= 64; byte-identical
/// output, streamed in whole cache lines as the SSE kernels are.
void by_edge_bgr4_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p);
void by_edge_bgr3_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p);
void by_edge_row_bgr4(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<16>& coefficients) noexcept;
void by_edge_row_bgr3(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<16>& coefficients) noexcept;

matrix_op get_by_edge_kernel(image_key dst, image_key src) noexcept;
std::span<const basic_kernel_entry<matrix_op>> by_edge_table() noexcept;

} // namespace kernels_avx2

} // namespace img_pipe
