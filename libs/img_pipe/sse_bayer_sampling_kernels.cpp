// Colour to 8-bit Bayer, SSE set: 16 pixels a block; BGR sources by byte
// shuffles that pick each site's component, YU8p by the 8-bit colour
// equation with the site's component chosen per lane.
#include "img_pipe/simd_bayer_sampling_kernels.h"

#include "img_pipe/simd_bayer_sites.h"
#include "img_pipe/simd_bgr_layouts.h"
#include "img_pipe/simd_yuv8_equation.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// Fills sites as a side effect and returns false for input the kernels can't process, in which
// case the callers return without writing to dst. The planes count covers the source only; of the
// destination, only plane 0 is checked.
bool admissible(const img::img_descriptor& dst, const img::img_descriptor& src, const char* src_code,
                bayer_sites& sites, int planes)
{
    if (src.fourcc != make_fourcc(src_code[0], src_code[1], src_code[2], src_code[3]) ||
        !bayer_sites_of(dst.fourcc, sites))
        return false;
    // A block is 16 pixels, hence the minimum width. The masks and the blend take column parity
    // from the position within a block, so a block must start on an even column; with an even
    // width, one placed at width - 16 does too.
    if (dst.width != src.width || dst.height != src.height || src.width < 16 || src.width % 2 != 0 ||
        src.height < 1 || dst.planes[0].data == nullptr)
        return false;
    for (int k = 0; k < planes; ++k)
        if (src.planes[k].data == nullptr)
            return false;
    return true;
}

// For 16 pixels of `bytes` bytes each, the shuffle masks (one per 16-byte
// load) that put pixel p's component of its column parity at byte p.
template <int Bytes>
struct sample_masks {
    __m128i m[Bytes];

    // With Bytes = 3 and component[1] = 1, pixel 5 needs source byte 3 * 5 + 1 = 16, which is byte
    // 0 of the second load, so b[1][5] = 0 while b[0][5] and b[2][5] stay -1.
    explicit sample_masks(const int (&component)[2])
    {
        int8_t b[Bytes][16];
        // A shuffle index with its top bit set yields zero, so each output byte is nonzero in at
        // most one shuffled load and sample() can merge them with OR.
        std::memset(b, -1, sizeof b);
        for (int p = 0; p < 16; ++p) {
            const int byte = Bytes * p + component[p & 1];
            b[byte / 16][p] = static_cast<int8_t>(byte % 16);
        }
        for (int k = 0; k < Bytes; ++k)
            std::memcpy(&m[k], b[k], 16);
    }

    // Reads exactly 16 * Bytes bytes from s, the 16 pixels of one block.
    __m128i sample(const uint8_t* s) const
    {
        __m128i out = _mm_shuffle_epi8(load_vector(s), m[0]);
        for (int k = 1; k < Bytes; ++k)
            out = _mm_or_si128(out, _mm_shuffle_epi8(load_vector(s + 16 * k), m[k]));
        return out;
    }
};

template <int Bytes>
void bayer_from_bgr(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    bayer_sites sites{};
    if (!admissible(dst, src, Bytes == 4 ? "BGR4" : "BGR3", sites, 1))
        return;
    // Built once per image, since the masks depend only on row parity.
    const sample_masks<Bytes> rows[2] = {sample_masks<Bytes>(sites.at[0]), sample_masks<Bytes>(sites.at[1])};
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.planes[0].data + y * src.planes[0].pitch;
        uint8_t* d = dst.planes[0].data + y * dst.planes[0].pitch;
        const sample_masks<Bytes>& m = rows[y & 1];
        walk_row(src.width, 16, [&](int32_t x, bool) { store_vector(d + x, m.sample(s + Bytes * x)); });
    }
}

// Lanes of the even columns take the first value, odd columns the second.
inline __m128i by_parity(const __m128i (&c)[3], const int (&component)[2])
{
    // Mask 0xAA takes the odd 16-bit lanes from the second operand. It suits both halves of a
    // block, because the upper half starts at pixel 8, also an even column.
    return _mm_blend_epi16(c[component[0]], c[component[1]], 0xAA);
}

} // namespace

namespace kernels_sse {

void bayer8_from_bgr3(img::img_descriptor dst, img::img_descriptor src)
{
    bayer_from_bgr<3>(dst, src);
}

void bayer8_from_bgr4(img::img_descriptor dst, img::img_descriptor src)
{
    bayer_from_bgr<4>(dst, src);
}

void bayer8_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    bayer_sites sites{};
    if (!admissible(dst, src, "YU8p", sites, 3))
        return;
    const __m128i zero = _mm_setzero_si128();
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* sy = src.planes[0].data + y * src.planes[0].pitch;
        const uint8_t* su = src.planes[1].data + y * src.planes[1].pitch;
        const uint8_t* sv = src.planes[2].data + y * src.planes[2].pitch;
        uint8_t* d = dst.planes[0].data + y * dst.planes[0].pitch;
        const int(&component)[2] = sites.at[y & 1];
        walk_row(src.width, 16, [&](int32_t x, bool) {
            const __m128i y8 = load_vector(sy + x), u8 = load_vector(su + x), v8 = load_vector(sv + x);
            __m128i lo[3], hi[3];
            yuv8_lanes(_mm_unpacklo_epi8(y8, zero), _mm_unpacklo_epi8(u8, zero), _mm_unpacklo_epi8(v8, zero), lo[0],
                       lo[1], lo[2]);
            yuv8_lanes(_mm_unpackhi_epi8(y8, zero), _mm_unpackhi_epi8(u8, zero), _mm_unpackhi_epi8(v8, zero), hi[0],
                       hi[1], hi[2]);
            // The pack clamps the signed words to 0..255 and puts pixels 0-7 before 8-15, undoing
            // the unpack.
            store_vector(d + x, _mm_packus_epi16(by_parity(lo, component), by_parity(hi, component)));
        });
    }
}

} // namespace kernels_sse
} // namespace img_pipe
