// Row walk, coefficient conversion, tables and getters of the vector sets'
// edge-directed demosaic. Built for baseline x86-64: it only calls the row
// routines, which are compiled with their own instruction-set flags.
#include "img_pipe/by_edge_demosaic.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_edge_demosaic.h"

#include <cstddef>
#include <immintrin.h>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// Walks an 8-bit Bayer image row by row and hands each row, with its two neighbours, to a vector
// row routine. A getter finds the kernel for a pair of images; the kernels differ only in the lane
// count, minimum width and row routine they give to run_rows. That function checks the images,
// converts the colour matrix once, picks the row types from the source code and fences after the
// last row. No state is kept between calls.
constexpr uint32_t ba81 = make_fourcc("BA81");
constexpr uint32_t gbrg = make_fourcc("GBRG");
constexpr uint32_t grbg = make_fourcc("GRBG");
constexpr uint32_t rggb = make_fourcc("RGGB");

// Lanes ties a routine to the coefficient record of its vector width, so an 8-lane routine cannot
// be given a 16-lane record.
template <int Lanes>
using row_routine = void (*)(bayer_row_type, const demosaic_row_lines&, int32_t,
                             const demosaic_coefficients<Lanes>&) noexcept;

// Needed before by_edge_row_types, which gives an unknown code the BA81 types instead of reporting
// it.
bool is_bayer8(uint32_t fourcc) noexcept
{
    return fourcc == ba81 || fourcc == gbrg || fourcc == grbg || fourcc == rggb;
}

// Rows in order: row 0 (even), then pairs of an odd and an even row, then the
// last (odd) row. The rows above row 0 and below the last row are the
// neighbouring stripe's when the flags say they exist, else the mirrored
// row inside the image.
template <int Lanes>
void run_rows(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p,
              int32_t min_width, row_routine<Lanes> row)
{
    // Both sizes come from the source alone, so the destination must have room for as many pixels;
    // find_edge_kernel compares the two sizes before it returns a kernel.
    const int32_t width = src.width;
    const int32_t height = src.height;
    // The row routines read and write whole pixel pairs from a minimum width
    // on; a call the getter would not have made writes nothing.
    if (!is_bayer8(src.fourcc) || width < min_width || width % 2 != 0 || height < 2 || height % 2 != 0 ||
        src.planes[0].data == nullptr || dst.planes[0].data == nullptr)
        return;
    const bayer_row_types types = by_edge_row_types(src.fourcc);
    const demosaic_coefficients<Lanes> coefficients = make_demosaic_coefficients<Lanes>(p);
    const uint8_t* source = src.planes[0].data;
    // Signed, because source_row(-1) steps back one pitch from the first row.
    const std::ptrdiff_t src_pitch = src.planes[0].pitch;
    uint8_t* destination = dst.planes[0].data;
    const std::ptrdiff_t dst_pitch = dst.planes[0].pitch;
    auto source_row = [&](std::ptrdiff_t r) { return source + r * src_pitch; };
    auto run = [&](bayer_row_type type, std::ptrdiff_t r, const uint8_t* above, const uint8_t* below) {
        const demosaic_row_lines lines{above, source_row(r), below, destination + r * dst_pitch};
        row(type, lines, width, coefficients);
    };
    // Row 1 can stand in for row -1 because both are odd and hold the same colours; repeating row
    // 0 would give the routine the wrong colour pair.
    run(types.even, 0, (src.stripe_flags & 1) != 0 ? source_row(-1) : source_row(1), source_row(1));
    int32_t r = 1;
    // With height 6 the pairs are rows 1, 2 and 3, 4, and r ends at 5 for the last row; with
    // height 2 the loop does not run and r stays 1. The bound keeps source_row(r + 2) inside the
    // image.
    for (; r < height - 1; r += 2) {
        run(types.odd, r, source_row(r - 1), source_row(r + 1));
        run(types.even, r + 1, source_row(r), source_row(r + 2));
    }
    // Bit 1 of the flags allows reading one row past the image; without it the even row above
    // serves on both sides.
    run(types.odd, r, source_row(r - 1), (src.stripe_flags & 2) != 0 ? source_row(r + 1) : source_row(r - 1));
    // Streaming stores are weakly ordered: make them visible before the
    // stripe counts as done and another thread reads the image.
    _mm_sfence();
}

using edge_entry = basic_kernel_entry<matrix_op>;

constexpr edge_entry edge_row(uint32_t dst, uint32_t src, int32_t min_width, matrix_op kernel) noexcept
{
    return {dst, src, min_width, 2, 2, 2, kernel};
}

constexpr uint32_t bgr4_code = make_fourcc("BGR4");
constexpr uint32_t bgr3_code = make_fourcc("BGR3");

// The four source codes share one kernel per output format, since run_rows takes the colour order
// from the descriptor. The minimum width must agree with the one the kernel passes to run_rows, or
// a chosen kernel could return without writing.
constexpr edge_entry sse_edge_rows[] = {
    edge_row(bgr4_code, ba81, 32, &kernels_sse::by_edge_bgr4_from_bayer8),
    edge_row(bgr4_code, gbrg, 32, &kernels_sse::by_edge_bgr4_from_bayer8),
    edge_row(bgr4_code, rggb, 32, &kernels_sse::by_edge_bgr4_from_bayer8),
    edge_row(bgr4_code, grbg, 32, &kernels_sse::by_edge_bgr4_from_bayer8),
    edge_row(bgr3_code, ba81, 32, &kernels_sse::by_edge_bgr3_from_bayer8),
    edge_row(bgr3_code, gbrg, 32, &kernels_sse::by_edge_bgr3_from_bayer8),
    edge_row(bgr3_code, rggb, 32, &kernels_sse::by_edge_bgr3_from_bayer8),
    edge_row(bgr3_code, grbg, 32, &kernels_sse::by_edge_bgr3_from_bayer8),
};

constexpr edge_entry avx2_edge_rows[] = {
    edge_row(bgr4_code, ba81, 64, &kernels_avx2::by_edge_bgr4_from_bayer8),
    edge_row(bgr4_code, gbrg, 64, &kernels_avx2::by_edge_bgr4_from_bayer8),
    edge_row(bgr4_code, rggb, 64, &kernels_avx2::by_edge_bgr4_from_bayer8),
    edge_row(bgr4_code, grbg, 64, &kernels_avx2::by_edge_bgr4_from_bayer8),
    edge_row(bgr3_code, ba81, 64, &kernels_avx2::by_edge_bgr3_from_bayer8),
    edge_row(bgr3_code, gbrg, 64, &kernels_avx2::by_edge_bgr3_from_bayer8),
    edge_row(bgr3_code, rggb, 64, &kernels_avx2::by_edge_bgr3_from_bayer8),
    edge_row(bgr3_code, grbg, 64, &kernels_avx2::by_edge_bgr3_from_bayer8),
};

matrix_op find_edge_kernel(std::span<const edge_entry> table, const image_key& dst, const image_key& src) noexcept
{
    // One output pixel is made for each Bayer site, so images of different sizes have no kernel
    // here.
    if (dst.width != src.width || dst.height != src.height)
        return nullptr;
    return find_row(table, dst, src);
}

} // namespace

bayer_row_types by_edge_row_types(uint32_t src_fourcc) noexcept
{
    // Each case pairs a row holding blue with a row holding red: RGGB starts with R G, so its odd
    // rows are G B.
    switch (src_fourcc) {
    case gbrg:
        return {bayer_row_type::gb_row, bayer_row_type::rg_row};
    case grbg:
        return {bayer_row_type::gr_row, bayer_row_type::bg_row};
    case rggb:
        return {bayer_row_type::rg_row, bayer_row_type::gb_row};
    default:
        return {bayer_row_type::bg_row, bayer_row_type::gr_row};
    }
}

template <int Lanes>
demosaic_coefficients<Lanes> make_demosaic_coefficients(const transform_params& p) noexcept
{
    demosaic_coefficients<Lanes> c{};
    for (int i = 0; i < 9; ++i) {
        const int16_t k = kernels_generic::edge_matrix_factor(p.color_matrix[i]);
        for (int lane = 0; lane < Lanes; ++lane)
            c.k[i][lane] = k;
    }
    // The matrix is converted whether or not this switch is set; the switch only travels along to
    // the row routine.
    c.color_matrix_enable = p.color_matrix_enable;
    c.green_smoothing = p.green_smoothing;
    return c;
}

// The template body is in this source file, so other files can link only against the lane counts
// instantiated here.
template demosaic_coefficients<8> make_demosaic_coefficients<8>(const transform_params&) noexcept;
template demosaic_coefficients<16> make_demosaic_coefficients<16>(const transform_params&) noexcept;

namespace kernels_sse {

void by_edge_bgr4_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p)
{
    run_rows<8>(dst, src, p, 32, &by_edge_row_bgr4);
}

void by_edge_bgr3_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p)
{
    run_rows<8>(dst, src, p, 32, &by_edge_row_bgr3);
}

matrix_op get_by_edge_kernel(image_key dst, image_key src) noexcept
{
    return find_edge_kernel(sse_edge_rows, dst, src);
}

std::span<const basic_kernel_entry<matrix_op>> by_edge_table() noexcept
{
    return sse_edge_rows;
}

} // namespace kernels_sse

namespace kernels_avx2 {

void by_edge_bgr4_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p)
{
    // Sixteen 16-bit lanes fill a 256-bit vector, and the unqualified name finds the AVX2 routine
    // of this namespace.
    run_rows<16>(dst, src, p, 64, &by_edge_row_bgr4);
}

void by_edge_bgr3_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& p)
{
    run_rows<16>(dst, src, p, 64, &by_edge_row_bgr3);
}

matrix_op get_by_edge_kernel(image_key dst, image_key src) noexcept
{
    return find_edge_kernel(avx2_edge_rows, dst, src);
}

std::span<const basic_kernel_entry<matrix_op>> by_edge_table() noexcept
{
    return avx2_edge_rows;
}

} // namespace kernels_avx2

} // namespace img_pipe
