// AVX2 repacking of 2x2 polarizer cells: each destination pixel holds the
// cell's bottom-right, top-right, top-left and bottom-left samples
// (0, 45, 90, 135 degrees), moved unchanged.
#include "img_pipe/simd_polarization_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/polarization_geometry.h"

#include <immintrin.h>

#include <cstddef>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;
using pixel_access::row_of;

// One step: 32 bytes of both source rows become 64 destination bytes.
// Interleaving the rows in units of one source pair (2 samples) gives each
// cell as top-left, top-right, bottom-left, bottom-right; the shuffle puts
// them in angle order and the lane exchange restores memory order.
template <int sample_bytes>
void pack_step(const uint8_t* top, const uint8_t* bottom, uint8_t* out) noexcept
{
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    __m256i lo;
    __m256i hi;
    __m256i order;
    if constexpr (sample_bytes == 1) {
        lo = _mm256_unpacklo_epi16(t, b);
        hi = _mm256_unpackhi_epi16(t, b);
        order = _mm256_setr_epi8(3, 1, 0, 2, 7, 5, 4, 6, 11, 9, 8, 10, 15, 13, 12, 14, 3, 1, 0, 2, 7, 5, 4, 6, 11, 9,
                                 8, 10, 15, 13, 12, 14);
    } else {
        lo = _mm256_unpacklo_epi32(t, b);
        hi = _mm256_unpackhi_epi32(t, b);
        order = _mm256_setr_epi8(6, 7, 2, 3, 0, 1, 4, 5, 14, 15, 10, 11, 8, 9, 12, 13, 6, 7, 2, 3, 0, 1, 4, 5, 14, 15,
                                 10, 11, 8, 9, 12, 13);
    }
    lo = _mm256_shuffle_epi8(lo, order);
    hi = _mm256_shuffle_epi8(hi, order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

template <int sample_bytes>
void pack(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (src.width < 32 || dst.planes[0].data == nullptr || src.planes[0].data == nullptr)
        return;
    const geometry_check_fn check = sample_bytes == 1 ? &check_geometry_half_x4 : &check_geometry_half_x8;
    if (!check(src.width, src.height, src.planes[0].pitch, dst.planes[0].pitch, dst.size))
        return;
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(src.width) * sample_bytes;
    for (int32_t j = 0; j < src.height / 2; ++j) {
        const uint8_t* top = row_of(src.planes[0], 2 * j);
        const uint8_t* bottom = row_of(src.planes[0], 2 * j + 1);
        uint8_t* out = row_of(dst.planes[0], j);
        // A source byte offset o is destination byte offset 2o for both
        // sample sizes (4 destination samples for 2 x 2 source samples).
        for (std::ptrdiff_t o = 0; o < row_bytes - 32; o += 32)
            pack_step<sample_bytes>(top + o, bottom + o, out + 2 * o);
        const std::ptrdiff_t last = row_bytes - 32;
        pack_step<sample_bytes>(top + last, bottom + last, out + 2 * last);
    }
}

} // namespace

namespace kernels_avx2 {

void pol_pack8(img::img_descriptor dst, img::img_descriptor src)
{
    pack<1>(dst, src);
}

void pol_pack16(img::img_descriptor dst, img::img_descriptor src)
{
    pack<2>(dst, src);
}

} // namespace kernels_avx2

table_kernel avx2_polarization_pack_lookup(const image_key* dst, const image_key* src)
{
    if (dst == nullptr || src == nullptr || src->width < 32 || src->height < 2 || dst->width != src->width / 2 ||
        dst->height != src->height / 2)
        return nullptr;
    if ((src->fourcc == make_fourcc("P180") && dst->fourcc == make_fourcc("PPM1")) ||
        (src->fourcc == make_fourcc("P280") && dst->fourcc == make_fourcc("PPB1")))
        return &kernels_avx2::pol_pack8;
    if ((src->fourcc == make_fourcc("P116") && dst->fourcc == make_fourcc("PPM2")) ||
        (src->fourcc == make_fourcc("P216") && dst->fourcc == make_fourcc("PPB2")))
        return &kernels_avx2::pol_pack16;
    return nullptr;
}

} // namespace img_pipe
