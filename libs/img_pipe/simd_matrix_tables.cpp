// The matrix-demosaic tables of the SSE and AVX2 sets and their slot
// getters: which destination and source pairs each set serves, from which
// size on.
#include "img_pipe/simd_matrix_demosaic.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/kernel_table_rows.h"

#include <array>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;
using kernel_table::geometry;

// Rows in the order destination, then the four sources.
constexpr const char* bayer16[] = {"BG16", "GB16", "RG16", "BA16"};
constexpr const char* bayer8[] = {"BA81", "GBRG", "RGGB", "GRBG"};

// Reads exactly four characters, so shorter codes must be padded in the literal: "Y16 " needs its
// trailing space, or the terminating zero would become the fourth character.
constexpr uint32_t fourcc_at(const char* s)
{
    return make_fourcc(s[0], s[1], s[2], s[3]);
}

// Builds the full cross product with the destination as the outer loop: three destinations and
// four sources give 12 rows, the first four sharing the first destination. All of them get the
// same size limits and kernel, so a kernel passed here must handle each pair.
template <std::size_t Dsts>
constexpr auto make_rows(const char* const (&dsts)[Dsts], const char* const (&srcs)[4], geometry g, matrix_op kernel)
{
    std::array<matrix_entry, Dsts * 4> rows{};
    std::size_t i = 0;
    for (const char* d : dsts)
        for (const char* s : srcs)
            rows[i++] = {fourcc_at(d), fourcc_at(s), g.min_w, g.min_h, g.mult_w, g.mult_h, kernel};
    return rows;
}

template <std::size_t A, std::size_t B>
constexpr auto join(const std::array<matrix_entry, A>& a, const std::array<matrix_entry, B>& b)
{
    std::array<matrix_entry, A + B> out{};
    for (std::size_t i = 0; i < A; ++i)
        out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i)
        out[A + i] = b[i];
    return out;
}

constexpr const char* dst16[] = {"YUGp", "RGB6", "Y16 "};
constexpr const char* dst8[] = {"YU8p", "BGR4", "BGR3"};
constexpr const char* dst_i420[] = {"I420"};

// 12 + 12 + 4 = 28 rows. The I420 rows stand apart because they have their own kernel and a larger
// minimum width, 36 instead of 32.
constexpr auto sse_rows =
    join(join(make_rows(dst16, bayer16, {16, 4, 2, 2}, &kernels_sse::matrix_from_bayer16),
              make_rows(dst8, bayer8, {32, 4, 2, 2}, &kernels_sse::matrix_from_bayer8)),
         make_rows(dst_i420, bayer8, {36, 4, 2, 2}, &kernels_sse::matrix_i420_from_bayer8));

// 24 rows, none for I420. The 16-bit rows start at width 32 here but at 16 in the SSE table, so
// widths from 16 up to 30 have rows only there.
constexpr auto avx2_rows = join(make_rows(dst16, bayer16, {32, 4, 2, 2}, &kernels_avx2::matrix_from_bayer16),
                                make_rows(dst8, bayer8, {32, 4, 2, 2}, &kernels_avx2::matrix_from_bayer8));

matrix_op find_matrix_kernel(std::span<const matrix_entry> table, const image_key& dst, const image_key& src) noexcept
{
    // A row holds a single set of size limits for both images, so unequal sizes are turned away
    // before the search.
    if (dst.width != src.width || dst.height != src.height)
        return nullptr;
    return find_row(table, dst, src);
}

} // namespace

namespace kernels_sse {

matrix_op get_matrix_kernel(image_key dst, image_key src) noexcept
{
    return find_matrix_kernel(sse_rows, dst, src);
}

// The span views a constexpr array at namespace scope, so it stays valid for the whole run of the
// program.
std::span<const matrix_entry> matrix_table() noexcept
{
    return sse_rows;
}

} // namespace kernels_sse

namespace kernels_avx2 {

matrix_op get_matrix_kernel(image_key dst, image_key src) noexcept
{
    return find_matrix_kernel(avx2_rows, dst, src);
}

std::span<const matrix_entry> matrix_table() noexcept
{
    return avx2_rows;
}

} // namespace kernels_avx2
} // namespace img_pipe
