// Estimates, matrix and green smoothing of the edge-directed demosaic.
#include "img_pipe/generic_edge_demosaic.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/bayer_phases.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace img_pipe::kernels_generic {
namespace {

using gds_helper::make_fourcc;

// Per-call settings, converted once before the pixel loop. `m` is row-major with 6 fraction bits:
// entries 0 to 2 produce red, 3 to 5 green and 6 to 8 blue, each from red, green and blue in that
// order.
struct edge_matrix {
    int32_t m[9];
    bool matrix_on;
    bool green_smoothing;
};

struct rgb {
    int32_t r, g, b;
};

// Returns the site kind at column 0 of even rows: 0 is blue, 1 green on a blue row, 2 green on a
// red row, 3 red. "GRBG" starts with a green beside red, hence 2.
int even_row_phase(uint32_t fourcc) noexcept
{
    if (fourcc == make_fourcc("RGGB"))
        return 3;
    if (fourcc == make_fourcc("GRBG"))
        return 2;
    if (fourcc == make_fourcc("BA81"))
        return 0;
    return 1; // GBRG
}

int odd_row_phase(int even) noexcept
{
    // (3, 1), (2, 0), (0, 2), (1, 3)
    constexpr int odd_of[4] = {2, 3, 0, 1};
    return odd_of[even];
}

// Rebuilds one pixel from its 3x3 neighbourhood. It reads columns x - 1 and x + 1 unchecked, so
// the caller must keep x off the first and last column.
rgb estimate(const uint8_t* up, const uint8_t* at, const uint8_t* down, int64_t x, int site,
             bool green_smoothing) noexcept
{
    const int32_t c = at[x];
    const int32_t nl = at[x - 1];
    const int32_t nr = at[x + 1];
    const int32_t nu = up[x];
    const int32_t nd = down[x];
    if (site == 0 || site == 3) { // blue or red site
        const int32_t dh = std::abs(nr - nl);
        const int32_t dv = std::abs(nd - nu);
        // Averages along the direction that changes less, so that green is not mixed across an
        // edge. Left 100, right 104, up 50 and down 150 give dh = 4 and dv = 100, hence 102; a tie
        // takes the mean of all four.
        const int32_t g = dh < dv ? (nl + nr) >> 1 : dv < dh ? (nu + nd) >> 1 : (nl + nr + nu + nd) >> 2;
        const int32_t other = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) >> 2;
        return site == 0 ? rgb{other, g, c} : rgb{c, g, other};
    }
    const int32_t row_chroma = (nl + nr) >> 1;
    const int32_t column_chroma = (nu + nd) >> 1;
    int32_t g = c;
    if (green_smoothing) {
        const int32_t ul = up[x - 1];
        const int32_t ur = up[x + 1];
        const int32_t dl = down[x - 1];
        const int32_t dr = down[x + 1];
        // The corners of a green site are green too. In a flat area they count one eighth each and
        // the centre one half: corners 104, 104, 106, 102 around 100 give (416 + 400) >> 3 = 102.
        if (std::abs(ur - ul) <= 6 && std::abs(dl - ul) <= 6)
            g = (ul + ur + dl + dr + 4 * c) >> 3;
    }
    // Site 1 is green on a blue row, site 2 green on a red row.
    return site == 1 ? rgb{column_chroma, g, row_chroma} : rgb{row_chroma, g, column_chroma};
}

// Negative sums are caught before the shift because the cast to a byte would wrap them to bright
// values. The 6 fraction bits are dropped, so 20000 gives 312 and is limited to 255.
uint8_t matrix_channel(int32_t a) noexcept
{
    return a < 0 ? 0 : static_cast<uint8_t>(std::min(a >> 6, 255));
}

template <int bpp>
void demosaic_edge(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& params)
{
    const int64_t w = src.width;
    const int64_t h = src.height;
    // Below two rows there is nothing to mirror at the borders. A refused call returns without
    // writing to dst.
    if (w < 4 || h < 2 || dst.width != src.width || dst.height != src.height)
        return;
    edge_matrix em{};
    for (int i = 0; i < 9; ++i)
        em.m[i] = edge_matrix_factor(params.color_matrix[i]);
    em.matrix_on = params.color_matrix_enable != 0;
    em.green_smoothing = params.green_smoothing != 0;
    const bool above = (src.stripe_flags & img::stripe_rows_above_readable) != 0;
    const bool below = (src.stripe_flags & img::stripe_rows_below_readable) != 0;
    const int even = even_row_phase(src.fourcc);
    const int odd = odd_row_phase(even);
    const auto row = [&](int64_t y) { return src.planes[0].data + y * src.planes[0].pitch; };

    for (int64_t y = 0; y < h; ++y) {
        // A missing neighbour row is mirrored: row 1 stands in for row -1, row h - 2 for row h.
        // Both have the parity of the row they replace, so the colours in the window stay correct.
        // With the stripe flags set, the real rows outside the stripe are read instead.
        const int64_t up_row = y > 0 || above ? y - 1 : 1;
        const int64_t down_row = y < h - 1 || below ? y + 1 : h - 2;
        const uint8_t* up = row(up_row);
        const uint8_t* at = row(y);
        const uint8_t* down = row(down_row);
        // Parity counts from the first row of the stripe, so stripes must begin on even image
        // rows.
        const int phase = (y & 1) ? odd : even;
        uint8_t* out = dst.planes[0].data + y * dst.planes[0].pitch;
        for (int64_t x = 1; x <= w - 2; ++x) {
            const int site = (x & 1) ? partner_phase[phase] : phase;
            const rgb e = estimate(up, at, down, x, site, em.green_smoothing);
            uint8_t* p = out + x * bpp;
            if (em.matrix_on) {
                // Bytes are stored blue, green, red, while the matrix rows are ordered red, green,
                // blue; hence the last row comes first.
                p[0] = matrix_channel(em.m[6] * e.r + em.m[7] * e.g + em.m[8] * e.b);
                p[1] = matrix_channel(em.m[3] * e.r + em.m[4] * e.g + em.m[5] * e.b);
                p[2] = matrix_channel(em.m[0] * e.r + em.m[1] * e.g + em.m[2] * e.b);
            } else {
                p[0] = static_cast<uint8_t>(e.b);
                p[1] = static_cast<uint8_t>(e.g);
                p[2] = static_cast<uint8_t>(e.r);
            }
            if constexpr (bpp == 4)
                p[3] = 255;
        }
        // The outer columns lack a neighbour on one side and repeat the finished pixel next to
        // them, so this must follow the column loop.
        for (int i = 0; i < bpp; ++i) {
            out[i] = out[bpp + i];
            out[(w - 1) * bpp + i] = out[(w - 2) * bpp + i];
        }
    }
}

} // namespace

int16_t edge_matrix_factor(float x) noexcept
{
    // A NaN fails both range tests below and would reach the conversion, which is undefined for
    // it. Ordinary values are cut toward zero: 1.5 gives 96 and -0.3 gives -19.
    if (std::isnan(x))
        return 0;
    if (x <= -1.0f)
        return -64;
    if (x >= 3.98f)
        return 255;
    return static_cast<int16_t>(x * 64.0f);
}

void demosaic_edge_bgr3(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& params)
{
    demosaic_edge<3>(dst, src, params);
}

void demosaic_edge_bgr4(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& params)
{
    demosaic_edge<4>(dst, src, params);
}

} // namespace img_pipe::kernels_generic
