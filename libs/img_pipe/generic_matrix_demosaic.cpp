// Neighbourhood sums, the shared weighting and the output writers of the
// matrix demosaic.
#include "img_pipe/generic_matrix_demosaic.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/bayer_phases.h"
#include "img_pipe/matrix_demosaic_fixed_point.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace img_pipe::kernels_generic {
namespace {

using gds_helper::make_fourcc;

struct row_phases {
    int even;
    int odd;
};

row_phases phases_of(uint32_t fourcc) noexcept
{
    if (fourcc == make_fourcc("RGGB") || fourcc == make_fourcc("RG16"))
        return {3, 1};
    if (fourcc == make_fourcc("GRBG") || fourcc == make_fourcc("BA16"))
        return {2, 0};
    if (fourcc == make_fourcc("BA81") || fourcc == make_fourcc("BG16"))
        return {0, 2};
    return {1, 3}; // GBRG, GB16
}

// Source access: five row pointers around row y. Rows beyond the stripe are
// mirrored by two (keeping the Bayer parity) unless the stripe flags say the
// image continues there.
template <typename Sample>
struct source_rows {
    const uint8_t* rows[5]; // y-2 .. y+2

    int64_t at(int dy, int64_t x) const noexcept
    {
        Sample v;
        std::memcpy(&v, rows[dy + 2] + x * static_cast<int64_t>(sizeof(Sample)), sizeof v);
        return v;
    }
};

int64_t source_row(int64_t r, int64_t h, bool above, bool below) noexcept
{
    if (r < 0 && !above)
        return r == -1 ? 1 : 0; // row -1 is row 1, row -2 is row 0
    if (r >= h && !below)
        return r == h ? h - 2 : h - 1; // row h is row h - 2, row h + 1 is row h - 1
    return r;
}

template <typename Sample>
source_rows<Sample> rows_around(const img::img_descriptor& src, int64_t y) noexcept
{
    const bool above = (src.stripe_flags & img::stripe_rows_above_readable) != 0;
    const bool below = (src.stripe_flags & img::stripe_rows_below_readable) != 0;
    source_rows<Sample> r{};
    for (int d = -2; d <= 2; ++d)
        r.rows[d + 2] = src.planes[0].data + source_row(y + d, src.height, above, below) * src.planes[0].pitch;
    return r;
}

// The six neighbourhood sums of the sample at x.
template <typename Sample>
std::array<int64_t, 6> neighbourhood_sums(const source_rows<Sample>& s, int64_t x) noexcept
{
    return {s.at(0, x),
            s.at(0, x - 1) + s.at(0, x + 1),
            s.at(0, x - 2) + s.at(0, x + 2),
            s.at(-1, x) + s.at(1, x),
            s.at(-1, x - 1) + s.at(-1, x + 1) + s.at(1, x - 1) + s.at(1, x + 1),
            s.at(-2, x) + s.at(2, x)};
}

// The three channels of the sample at x (matrix_demosaic_fixed_point.h):
// 8-bit sources in fixed point, 16-bit ones from three exact combinations
// of the sums in single precision.
void weigh(const source_rows<uint8_t>& s, int64_t x, const matrix_fixed_weights& k, int phase, int32_t* out) noexcept
{
    const std::array<int64_t, 6> t = neighbourhood_sums(s, x);
    for (int c = 0; c < 3; ++c) {
        int64_t v = k.offset[phase][c];
        for (int i = 0; i < 6; ++i)
            v += t[i] * k.w[phase][6 * c + i];
        out[c] = static_cast<int32_t>(std::clamp<int64_t>(v >> k.shift, 0, 255));
    }
}

void weigh(const source_rows<uint16_t>& s, int64_t x, const matrix_float_weights& k, int phase, int32_t* out) noexcept
{
    const std::array<int64_t, 6> sums = neighbourhood_sums(s, x);
    int64_t t[6], b[3];
    std::copy(sums.begin(), sums.end(), t);
    matrix_basis16(phase, t, b);
    const float bf[3] = {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])}; // exact
    for (int c = 0; c < 3; ++c)
        out[c] = matrix_sample16(matrix_weigh16(bf, k.m[phase] + 3 * c, k.offset[phase][c]));
}

void store16(uint8_t* p, int32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Computes one output row into values (3 channels per pixel, width pixels),
// borders copied from the nearest computed pixel.
template <typename Sample, typename Weights>
void compute_row(const img::img_descriptor& src, int64_t y, int phase, const Weights& k, int32_t* values) noexcept
{
    const int64_t w = src.width;
    const source_rows<Sample> s = rows_around<Sample>(src, y);
    for (int64_t x = 2; x < w - 2; ++x)
        weigh(s, x, k, (x & 1) == 0 ? phase : partner_phase[phase], values + 3 * x);
    for (int c = 0; c < 3; ++c) {
        values[c] = values[3 + c] = values[6 + c];
        values[3 * (w - 2) + c] = values[3 * (w - 1) + c] = values[3 * (w - 3) + c];
    }
}

// Rows of values live on the stack up to this width; only wider images take
// one heap block per call.
constexpr int64_t block_pixels = 8192;

template <typename Sample, int32_t max, typename Write>
void demosaic(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& params,
              Write write)
{
    if (src.width < 8 || src.height < 2 || src.width != dst.width || src.height != dst.height)
        return;
    // A copy, so that the row writes (bytes, which may alias anything) do
    // not make the compiler read the weights again for every pixel.
    const auto k = [&]() -> const auto& {
        if constexpr (max == 255)
            return cached_matrix_fixed_weights(params, dst.fourcc);
        else
            return cached_matrix_float_weights(params, dst.fourcc);
    }();
    const row_phases ph = phases_of(src.fourcc);
    int32_t stack_values[3 * block_pixels];
    std::unique_ptr<int32_t[]> heap_values;
    int32_t* values = stack_values;
    if (src.width > block_pixels) {
        heap_values = std::make_unique<int32_t[]>(static_cast<std::size_t>(3 * src.width));
        values = heap_values.get();
    }
    for (int64_t y = 0; y < src.height; ++y) {
        compute_row<Sample>(src, y, (y & 1) ? ph.odd : ph.even, k, values);
        write(y, values);
    }
}

} // namespace

void demosaic_matrix_by8(const img::img_descriptor& dst, const img::img_descriptor& src,
                         const transform_params& params)
{
    const bool yuv = dst.fourcc == make_fourcc("YU8p");
    const int32_t bpp = dst.fourcc == make_fourcc("BGR4") ? 4 : dst.fourcc == make_fourcc("BGR3") ? 3 : 0;
    if (!yuv && bpp == 0)
        return;
    const int64_t w = src.width;
    demosaic<uint8_t, 255>(dst, src, params, [&](int64_t y, const int32_t* v) {
        if (yuv) {
            for (int plane = 0; plane < 3; ++plane) {
                uint8_t* out = dst.planes[plane].data + y * dst.planes[plane].pitch;
                for (int64_t x = 0; x < w; ++x)
                    out[x] = static_cast<uint8_t>(v[3 * x + plane]);
            }
            return;
        }
        uint8_t* out = dst.planes[0].data + y * dst.planes[0].pitch;
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* p = out + x * bpp;
            p[0] = static_cast<uint8_t>(v[3 * x + 2]);
            p[1] = static_cast<uint8_t>(v[3 * x + 1]);
            p[2] = static_cast<uint8_t>(v[3 * x]);
            if (bpp == 4)
                p[3] = 255;
        }
    });
}

void demosaic_matrix_by16(const img::img_descriptor& dst, const img::img_descriptor& src,
                          const transform_params& params)
{
    const uint32_t f = dst.fourcc;
    if (f != make_fourcc("Y16 ") && f != make_fourcc("BGR4") && f != make_fourcc("RGB6") && f != make_fourcc("YUGp"))
        return;
    const int64_t w = src.width;
    demosaic<uint16_t, 65535>(dst, src, params, [&](int64_t y, const int32_t* v) {
        if (f == make_fourcc("YUGp")) {
            for (int plane = 0; plane < 3; ++plane) {
                uint8_t* out = dst.planes[plane].data + y * dst.planes[plane].pitch;
                for (int64_t x = 0; x < w; ++x)
                    store16(out + 2 * x, v[3 * x + plane]);
            }
            return;
        }
        uint8_t* out = dst.planes[0].data + y * dst.planes[0].pitch;
        for (int64_t x = 0; x < w; ++x) {
            if (f == make_fourcc("Y16 ")) {
                store16(out + 2 * x, v[3 * x]);
            } else if (f == make_fourcc("RGB6")) {
                uint8_t* p = out + 8 * x;
                store16(p, v[3 * x + 2]);
                store16(p + 2, v[3 * x + 1]);
                store16(p + 4, v[3 * x]);
                store16(p + 6, 65535);
            } else {
                uint8_t* p = out + 4 * x;
                p[0] = static_cast<uint8_t>(v[3 * x + 2] >> 8);
                p[1] = static_cast<uint8_t>(v[3 * x + 1] >> 8);
                p[2] = static_cast<uint8_t>(v[3 * x] >> 8);
                p[3] = 255;
            }
        }
    });
}

void demosaic_matrix_by8_to_i420(const img::img_descriptor& dst, const img::img_descriptor& src,
                                 const transform_params& params)
{
    if (dst.fourcc != make_fourcc("I420"))
        return;
    const int64_t w = src.width;
    const int64_t cw = w / 2;
    // Rows arrive in pairs: the even row's values are kept until its odd
    // row, and each chroma sample is the rounded mean of the 2x2 block.
    int32_t stack_even[3 * block_pixels];
    std::unique_ptr<int32_t[]> heap_even;
    int32_t* even = stack_even;
    if (w > block_pixels) {
        heap_even = std::make_unique<int32_t[]>(static_cast<std::size_t>(3 * w));
        even = heap_even.get();
    }
    demosaic<uint8_t, 255>(dst, src, params, [&](int64_t y, const int32_t* v) {
        uint8_t* out_y = dst.planes[0].data + y * dst.planes[0].pitch;
        for (int64_t x = 0; x < w; ++x)
            out_y[x] = static_cast<uint8_t>(v[3 * x]);
        if ((y & 1) == 0) {
            std::memcpy(even, v, static_cast<std::size_t>(3 * w) * sizeof(int32_t));
            return;
        }
        uint8_t* out_u = dst.planes[1].data + (y / 2) * dst.planes[1].pitch;
        uint8_t* out_v = dst.planes[2].data + (y / 2) * dst.planes[2].pitch;
        for (int64_t x = 2; x < w - 3; x += 2) {
            for (int c = 1; c <= 2; ++c) {
                const int32_t sum = even[3 * x + c] + even[3 * (x + 1) + c] + v[3 * x + c] + v[3 * (x + 1) + c];
                (c == 1 ? out_u : out_v)[x / 2] = static_cast<uint8_t>((sum + 2) >> 2);
            }
        }
        for (uint8_t* row : {out_u, out_v}) {
            row[0] = row[1] = row[2];
            row[cw - 2] = row[cw - 1] = row[cw - 3];
        }
    });
}

} // namespace img_pipe::kernels_generic
