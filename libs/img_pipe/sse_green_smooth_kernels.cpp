// Bayer green smoothing, SSE: 8 samples a block in 16-bit lanes (8-bit
// images) or 4 in 32-bit lanes (16-bit images); the smoothed value is formed
// for every lane and kept only on the row's green columns.
#include "img_pipe/simd_green_smooth_kernels.h"

#include "gds_helper/fourcc.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// Rows of the same parity as row 0 have green at even columns for these.
bool green_first(uint32_t f) noexcept
{
    // Any other code gives false, which green_smooth reads as green on the odd columns of even
    // rows, so it checks the formats first.
    return f == make_fourcc("GRBG") || f == make_fourcc("GBRG") || f == make_fourcc("BA16") ||
           f == make_fourcc("GB16");
}

template <typename T>
T sample(const uint8_t* row, int64_t x)
{
    T v;
    // x counts samples, not bytes; memcpy lets a 16-bit sample be read at any address.
    std::memcpy(&v, row + x * static_cast<int64_t>(sizeof(T)), sizeof v);
    return v;
}

template <typename T>
void smooth_one(uint8_t* d, const uint8_t* up, const uint8_t* s, const uint8_t* down, int64_t x)
{
    // Weights are 4 for the centre and 1 for each diagonal neighbour, 8 in all, and the added 4
    // rounds to nearest: centre 100 with diagonals 101, 102, 103 and 104 gives 814 >> 3 = 101.
    const uint32_t sum = 4u * sample<T>(s, x) + sample<T>(up, x - 1) + sample<T>(up, x + 1) + sample<T>(down, x - 1) +
                         sample<T>(down, x + 1) + 4u;
    const T v = static_cast<T>(sum >> 3);
    std::memcpy(d + x * static_cast<int64_t>(sizeof(T)), &v, sizeof v);
}

// 8 samples of an 8-bit row at x as 16-bit lanes.
inline __m128i lanes8(const uint8_t* row, int64_t x)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)));
}

inline __m128i lanes16(const uint8_t* row, int64_t x)
{
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 2 * x)));
}

template <typename T>
void green_smooth(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    const int64_t w = src.width, h = src.height;
    // What the getter admits for this sample width; anything else is left alone.
    const bayer_inplace_kernel self =
        sizeof(T) == 1 ? &kernels_sse::bayer_green_smooth_8 : &kernels_sse::bayer_green_smooth_16;
    // Nothing is written, not even the border rows, unless the lookup names this very kernel for
    // the two formats.
    if (sse_bayer_inplace_lookup(key_of(dst), key_of(src)) != self || src.planes[0].data == nullptr ||
        dst.planes[0].data == nullptr)
        return;
    constexpr int64_t n = sizeof(T) == 1 ? 8 : 4; // samples a block
    const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(T);
    auto row = [](const img::img_plane& p, int64_t y) { return p.data + y * p.pitch; };
    // The first and last rows lack a neighbour row on one side, so they are copied unsmoothed.
    std::memcpy(row(dst.planes[0], 0), row(src.planes[0], 0), row_bytes);
    std::memcpy(row(dst.planes[0], h - 1), row(src.planes[0], h - 1), row_bytes);
    const bool even_rows_green_first = green_first(src.fourcc);
    for (int64_t y = 1; y < h - 1; ++y) {
        const uint8_t* up = row(src.planes[0], y - 1);
        const uint8_t* s = row(src.planes[0], y);
        const uint8_t* down = row(src.planes[0], y + 1);
        uint8_t* d = row(dst.planes[0], y);
        // The copy supplies columns 0, w - 2 and w - 1, which no block writes, and the other
        // colours in rows too narrow for a block.
        std::memcpy(d, s, row_bytes);
        // Where green falls on even columns the start is 2, since column 0 has no left neighbour.
        const int64_t first_green = (((y & 1) == 0) == even_rows_green_first) ? 2 : 1;
        const int64_t last = w - 2 - n; // blocks cover columns 1 .. w - 3
        // True for w below n + 3 (11 for 8-bit, 7 for 16-bit): no whole block fits, so the green
        // columns are done singly.
        if (last < 1) {
            for (int64_t x = first_green; x <= w - 3; x += 2)
                smooth_one<T>(d, up, s, down, x);
            continue;
        }
        for (int64_t x0 = 1;; x0 += n) {
            // The final block is pulled back to end at column w - 3 and may overlap the one
            // before. With w = 20 and 8-bit samples, last is 10 and blocks start at 1, 9 and 10;
            // the start's parity can therefore change, and the green lanes are worked out anew for
            // each block.
            if (x0 > last)
                x0 = last;
            // Green lanes: columns of first_green's parity.
            const bool green_on_even_lanes = ((x0 ^ first_green) & 1) == 0;
            if constexpr (sizeof(T) == 1) {
                const __m128i c = lanes8(s, x0);
                const __m128i diag = _mm_add_epi16(_mm_add_epi16(lanes8(up, x0 - 1), lanes8(up, x0 + 1)),
                                                   _mm_add_epi16(lanes8(down, x0 - 1), lanes8(down, x0 + 1)));
                // The largest sum, 8 * 255 + 4 = 2044, fits a 16-bit lane.
                const __m128i smooth =
                    _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(c, 2), diag), _mm_set1_epi16(4)), 3);
                // A set mask bit takes the lane from c, so 0xAA restores the source in odd lanes
                // and 0x55 in even ones.
                const __m128i v = green_on_even_lanes ? _mm_blend_epi16(smooth, c, 0xAA) : _mm_blend_epi16(smooth, c, 0x55);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x0), _mm_packus_epi16(v, v));
            } else {
                // 16-bit samples need 32-bit lanes, as the sum reaches 8 * 65535 + 4 = 524284.
                const __m128i c = lanes16(s, x0);
                const __m128i diag = _mm_add_epi32(_mm_add_epi32(lanes16(up, x0 - 1), lanes16(up, x0 + 1)),
                                                   _mm_add_epi32(lanes16(down, x0 - 1), lanes16(down, x0 + 1)));
                const __m128i smooth =
                    _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(c, 2), diag), _mm_set1_epi32(4)), 3);
                // The blend counts 16-bit units, so each 32-bit lane takes two mask bits: 0xCC
                // restores lanes 1 and 3, 0x33 lanes 0 and 2.
                const __m128i v = green_on_even_lanes ? _mm_blend_epi16(smooth, c, 0xCC) : _mm_blend_epi16(smooth, c, 0x33);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * x0), _mm_packus_epi32(v, v));
            }
            // This is the loop's only exit; without it the clamp above would repeat the last block
            // forever.
            if (x0 == last)
                break;
        }
    }
}

} // namespace

namespace kernels_sse {

void bayer_green_smooth_8(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    green_smooth<uint8_t>(dst, src);
}

void bayer_green_smooth_16(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    green_smooth<uint16_t>(dst, src);
}

} // namespace kernels_sse
} // namespace img_pipe
