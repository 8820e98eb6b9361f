// SSE polarization kernels: cells of 2x2 polarizer samples into packed
// pixels and into angle, degree and intensity (8-bit through the shared
// tables, 16-bit in single precision). Each source row pair is walked in
// blocks of cells; the row's last block is placed at its end and may
// rewrite cells with the same values.
#include "img_pipe/simd_polarization_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/kernel_set_selection.h"
#include "img_pipe/polarization_geometry.h"
#include "img_pipe/polarization_luts.h"

#include <smmintrin.h>

#include <cstddef>
#include <cstring>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;
using pixel_access::row_of;

bool passes(geometry_check_fn check, const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    return dst.planes[0].data != nullptr && src.planes[0].data != nullptr &&
           check(src.width, src.height, src.planes[0].pitch, dst.planes[0].pitch, dst.size);
}

// Calls step(top, bottom, destination row, first cell) for every block of
// `cells` cells of every row pair, the last block ending at the row's end.
template <typename Step>
void for_each_block(const img::img_descriptor& src, int32_t cells, int32_t sample_bytes, Step step) noexcept
{
    const int32_t n = src.width / 2;
    for (int32_t j = 0; j < src.height / 2; ++j) {
        const uint8_t* top = row_of(src.planes[0], 2 * j);
        const uint8_t* bottom = row_of(src.planes[0], 2 * j + 1);
        int32_t x = 0;
        for (; x + cells <= n; x += cells)
            step(top + static_cast<std::ptrdiff_t>(x) * 2 * sample_bytes,
                 bottom + static_cast<std::ptrdiff_t>(x) * 2 * sample_bytes, j, x);
        if (x < n)
            step(top + static_cast<std::ptrdiff_t>(n - cells) * 2 * sample_bytes,
                 bottom + static_cast<std::ptrdiff_t>(n - cells) * 2 * sample_bytes, j, n - cells);
    }
}

__m128i load(const uint8_t* p) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

void store(uint8_t* p, __m128i v) noexcept
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Packing: interleaving the rows a source pair at a time gives each cell
// as 90, 45, 135, 0; the shuffle orders it 0, 45, 90, 135.
template <int sample_bytes>
void pack(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    const geometry_check_fn check = sample_bytes == 1 ? &check_geometry_half_x4 : &check_geometry_half_x8;
    if (src.width < 16 || !passes(check, dst, src))
        return;
    const __m128i order = sample_bytes == 1
                              ? _mm_setr_epi8(3, 1, 0, 2, 7, 5, 4, 6, 11, 9, 8, 10, 15, 13, 12, 14)
                              : _mm_setr_epi8(6, 7, 2, 3, 0, 1, 4, 5, 14, 15, 10, 11, 8, 9, 12, 13);
    const int32_t cells = 16 / (2 * sample_bytes);
    for_each_block(src, cells, sample_bytes, [&](const uint8_t* top, const uint8_t* bottom, int32_t j, int32_t x) {
        const __m128i t = load(top);
        const __m128i b = load(bottom);
        const __m128i lo = sample_bytes == 1 ? _mm_unpacklo_epi16(t, b) : _mm_unpacklo_epi32(t, b);
        const __m128i hi = sample_bytes == 1 ? _mm_unpackhi_epi16(t, b) : _mm_unpackhi_epi32(t, b);
        uint8_t* out = row_of(dst.planes[0], j) + static_cast<std::ptrdiff_t>(x) * 4 * sample_bytes;
        store(out, _mm_shuffle_epi8(lo, order));
        store(out + 16, _mm_shuffle_epi8(hi, order));
    });
}

// 8-bit cells, 8 a block: sums and differences in 16-bit lanes, angle and
// degree from the tables.
struct adi8_block {
    uint8_t angle[8], degree[8], intensity[8];
};

inline __attribute__((always_inline)) adi8_block adi8_of(const polarization_luts& t, const uint8_t* top, const uint8_t* bottom) noexcept
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i tv = load(top);
    const __m128i bv = load(bottom);
    const __m128i i90 = _mm_and_si128(tv, low);
    const __m128i i45 = _mm_srli_epi16(tv, 8);
    const __m128i i135 = _mm_and_si128(bv, low);
    const __m128i i0 = _mm_srli_epi16(bv, 8);
    const __m128i sum = _mm_add_epi16(i0, i90);
    const __m128i s1 = _mm_sub_epi16(i0, i90);
    const __m128i s2 = _mm_sub_epi16(i45, i135);
    // Byte offsets from the grid's (0, 0) entry, 2 (S2 + 512 S1), and ratio
    // row offsets 256 S0, as 32-bit lanes.
    alignas(16) int32_t entry[8], row[8];
    const __m128i weights = _mm_setr_epi16(2, 1024, 2, 1024, 2, 1024, 2, 1024);
    _mm_store_si128(reinterpret_cast<__m128i*>(entry), _mm_madd_epi16(_mm_unpacklo_epi16(s2, s1), weights));
    _mm_store_si128(reinterpret_cast<__m128i*>(entry + 4), _mm_madd_epi16(_mm_unpackhi_epi16(s2, s1), weights));
    _mm_store_si128(reinterpret_cast<__m128i*>(row), _mm_slli_epi32(_mm_cvtepu16_epi32(sum), 8));
    _mm_store_si128(reinterpret_cast<__m128i*>(row + 4), _mm_slli_epi32(_mm_unpackhi_epi16(sum, _mm_setzero_si128()), 8));
    const __m128i half = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(1)), 1);
    adi8_block r;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r.intensity), _mm_packus_epi16(half, half));
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        const uint8_t* e = t.origin + entry[k];
        r.angle[k] = e[0];
        r.degree[k] = t.ratio[row[k] + e[1]];
    }
    return r;
}

// Eight 4-byte pixels (first, second, third byte of each cell, then 0) in
// two stores.
void store_quads(uint8_t* out, const uint8_t (&first)[8], const uint8_t (&second)[8], __m128i third) noexcept
{
    const __m128i pairs = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
    const __m128i tail = _mm_unpacklo_epi8(third, _mm_setzero_si128());
    store(out, _mm_unpacklo_epi16(pairs, tail));
    store(out + 16, _mm_unpackhi_epi16(pairs, tail));
}

void adi8_interleaved(img::img_descriptor dst, img::img_descriptor src)
{
    if (src.width < 16 || !passes(&check_geometry_half_x4_b, dst, src))
        return;
    const polarization_luts& tables = init_polarization_luts();
    for_each_block(src, 8, 1, [&](const uint8_t* top, const uint8_t* bottom, int32_t j, int32_t x) {
        const adi8_block r = adi8_of(tables, top, bottom);
        store_quads(row_of(dst.planes[0], j) + static_cast<std::ptrdiff_t>(x) * 4, r.angle, r.degree,
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.intensity)));
    });
}

void adi8_planar(img::img_descriptor dst, img::img_descriptor src)
{
    if (src.width < 16 || !passes(&check_geometry_quad_rows, dst, src))
        return;
    const polarization_luts& tables = init_polarization_luts();
    const int32_t rows = src.height / 2;
    for_each_block(src, 8, 1, [&](const uint8_t* top, const uint8_t* bottom, int32_t j, int32_t x) {
        const adi8_block r = adi8_of(tables, top, bottom);
        std::memcpy(row_of(dst.planes[0], j) + x, r.angle, 8);
        std::memcpy(row_of(dst.planes[0], rows + j) + x, r.degree, 8);
        std::memcpy(row_of(dst.planes[0], 2 * rows + j) + x, r.intensity, 8);
        std::memset(row_of(dst.planes[0], 3 * rows + j) + x, 0, 8);
    });
}

// Reciprocal estimate refined by one Newton step.
__m128 reciprocal(__m128 a) noexcept
{
    const __m128 e = _mm_rcp_ps(a);
    return _mm_sub_ps(_mm_add_ps(e, e), _mm_mul_ps(e, _mm_mul_ps(e, a)));
}

// atan2 in single precision: the arctangent of |y| / |x| by a polynomial
// with range reduction, then the quadrant.
__m128 atan2_ps(__m128 y, __m128 x) noexcept
{
    const __m128 sign_bit = _mm_set1_ps(-0.0f);
    const __m128 ax = _mm_andnot_ps(sign_bit, x);
    const __m128 ay = _mm_andnot_ps(sign_bit, y);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 x_zero = _mm_cmpeq_ps(ax, zero);
    // q = |y| / |x|; x = 0 is answered by the quadrant rules below.
    const __m128 q = _mm_mul_ps(ay, reciprocal(_mm_blendv_ps(ax, one, x_zero)));
    const __m128 big = _mm_cmpgt_ps(q, _mm_set1_ps(2.4142137f));
    const __m128 mid = _mm_andnot_ps(big, _mm_cmpgt_ps(q, _mm_set1_ps(0.41421357f)));
    const __m128 reduced_big = _mm_xor_ps(sign_bit, reciprocal(_mm_blendv_ps(q, one, _mm_cmpeq_ps(q, zero))));
    const __m128 reduced_mid = _mm_mul_ps(_mm_sub_ps(q, one), reciprocal(_mm_add_ps(q, one)));
    __m128 r = _mm_blendv_ps(q, reduced_mid, mid);
    r = _mm_blendv_ps(r, reduced_big, big);
    __m128 base = _mm_and_ps(mid, _mm_set1_ps(0.78539816f));
    base = _mm_blendv_ps(base, _mm_set1_ps(1.5707964f), big);
    const __m128 z = _mm_mul_ps(r, r);
    __m128 p = _mm_set1_ps(0.080537446f);
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-0.13877685f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(0.19977711f));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(-0.3333295f));
    __m128 a = _mm_add_ps(base, _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), r), r));
    // Vertical axis: pi/2 for any y != 0; the origin gives 0.
    a = _mm_blendv_ps(a, _mm_and_ps(_mm_cmpneq_ps(ay, zero), _mm_set1_ps(1.5707964f)), x_zero);
    // Left half plane: pi - a; then the sign of y.
    const __m128 x_negative = _mm_cmplt_ps(x, zero);
    a = _mm_blendv_ps(a, _mm_sub_ps(_mm_set1_ps(3.1415927f), a), x_negative);
    return _mm_or_ps(a, _mm_and_ps(_mm_cmplt_ps(y, zero), sign_bit));
}

struct adi16_block {
    __m128i angle, degree, intensity; // 32-bit lanes, each in 0 ... 65535
};

inline __attribute__((always_inline)) adi16_block adi16_of(const uint8_t* top, const uint8_t* bottom) noexcept
{
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i tv = load(top);
    const __m128i bv = load(bottom);
    const __m128i i90 = _mm_and_si128(tv, low);
    const __m128i i45 = _mm_srli_epi32(tv, 16);
    const __m128i i135 = _mm_and_si128(bv, low);
    const __m128i i0 = _mm_srli_epi32(bv, 16);
    const __m128i s0 = _mm_add_epi32(i0, i90);
    const __m128 s0f = _mm_cvtepi32_ps(s0);
    const __m128 s1f = _mm_cvtepi32_ps(_mm_sub_epi32(i0, i90));
    const __m128 s2f = _mm_cvtepi32_ps(_mm_sub_epi32(i45, i135));
    adi16_block r;
    r.intensity = _mm_min_epi32(_mm_srli_epi32(_mm_add_epi32(s0, _mm_set1_epi32(1)), 1), low);
    const __m128 magnitude = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(s1f, s1f), _mm_mul_ps(s2f, s2f)));
    const __m128 s0_zero = _mm_cmpeq_ps(s0f, _mm_setzero_ps());
    const __m128 inverse = _mm_andnot_ps(s0_zero, reciprocal(_mm_blendv_ps(s0f, _mm_set1_ps(1.0f), s0_zero)));
    __m128i degree = _mm_cvtps_epi32(_mm_mul_ps(_mm_mul_ps(magnitude, inverse), _mm_set1_ps(46340.2421875f)));
    r.degree = _mm_min_epi32(_mm_max_epi32(degree, _mm_setzero_si128()), low);
    const __m128 theta = atan2_ps(s2f, s1f);
    const __m128 angle = _mm_add_ps(_mm_mul_ps(theta, _mm_set1_ps(10430.378f)), _mm_set1_ps(32768.0f));
    // The code saturates near pi, as the 8-bit one does, instead of wrapping
    // pi to 0: every kernel set gives the same angle codes.
    const __m128i code = _mm_max_epi32(_mm_cvtps_epi32(angle), _mm_setzero_si128());
    const __m128 saturated = _mm_cmpge_ps(theta, _mm_set1_ps(static_cast<float>(aolp16_saturation_angle)));
    r.angle = _mm_blendv_epi8(code, low, _mm_castps_si128(saturated));
    return r;
}

__m128i narrow(__m128i v) noexcept
{
    return _mm_packus_epi32(v, v); // lanes already within 0 ... 65535
}

void adi16_interleaved(img::img_descriptor dst, img::img_descriptor src)
{
    if (src.width < 16 || !passes(&check_geometry_half_x8_b, dst, src))
        return;
    for_each_block(src, 4, 2, [&](const uint8_t* top, const uint8_t* bottom, int32_t j, int32_t x) {
        const adi16_block r = adi16_of(top, bottom);
        const __m128i ad = _mm_unpacklo_epi16(narrow(r.angle), narrow(r.degree));
        const __m128i i0 = _mm_unpacklo_epi16(narrow(r.intensity), _mm_setzero_si128());
        uint8_t* out = row_of(dst.planes[0], j) + static_cast<std::ptrdiff_t>(x) * 8;
        store(out, _mm_unpacklo_epi32(ad, i0));
        store(out + 16, _mm_unpackhi_epi32(ad, i0));
    });
}

void adi16_planar(img::img_descriptor dst, img::img_descriptor src)
{
    if (src.width < 16 || !passes(&check_geometry_quad_rows_x2, dst, src))
        return;
    const int32_t rows = src.height / 2;
    for_each_block(src, 4, 2, [&](const uint8_t* top, const uint8_t* bottom, int32_t j, int32_t x) {
        const adi16_block r = adi16_of(top, bottom);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) * 2;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row_of(dst.planes[0], j) + at), narrow(r.angle));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row_of(dst.planes[0], rows + j) + at), narrow(r.degree));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row_of(dst.planes[0], 2 * rows + j) + at), narrow(r.intensity));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row_of(dst.planes[0], 3 * rows + j) + at), _mm_setzero_si128());
    });
}

// Visualization mode 2: angle and degree as for "ADI1", 255 in place of the
// intensity.
void visualize_aolp(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (src.width < 16 || !passes(&check_geometry_half_x4_b, dst, src))
        return;
    const polarization_luts& tables = init_polarization_luts();
    for_each_block(src, 8, 1, [&](const uint8_t* top, const uint8_t* bottom, int32_t j, int32_t x) {
        const adi8_block r = adi8_of(tables, top, bottom);
        store_quads(row_of(dst.planes[0], j) + static_cast<std::ptrdiff_t>(x) * 4, r.angle, r.degree,
                    _mm_set1_epi8(-1));
    });
}

// Mode 3: the smallest sample of each cell, 16 cells a step.
void visualize_minimum(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (src.width < 32 || !passes(&check_geometry_half, dst, src))
        return;
    for_each_block(src, 16, 1, [&](const uint8_t* top, const uint8_t* bottom, int32_t j, int32_t x) {
        const __m128i low = _mm_set1_epi16(0x00FF);
        __m128i m[2];
        #pragma GCC unroll 16
        for (int half = 0; half < 2; ++half) {
            const __m128i rows = _mm_min_epu8(load(top + 16 * half), load(bottom + 16 * half));
            // Each 16-bit lane holds a cell's two column minima.
            m[half] = _mm_min_epu16(_mm_and_si128(rows, low), _mm_srli_epi16(rows, 8));
        }
        store(row_of(dst.planes[0], j) + x, _mm_packus_epi16(m[0], m[1]));
    });
}

// Mode 4 on an "ADI1" image: the unpolarized part I - floor(I * D / 255),
// the exact quotient the portable kernel gives, 16 pixels a step.
void visualize_reduced_reflection(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (src.width < 64 || !passes(&check_geometry_x4_from_x1, dst, src))
        return;
    const __m128i low = _mm_set1_epi32(0xFF);
    auto step = [&](const uint8_t* in, uint8_t* out) {
        __m128i parts[4];
        #pragma GCC unroll 16
        for (int q = 0; q < 4; ++q) {
            const __m128i px = load(in + 16 * q);
            const __m128i degree = _mm_and_si128(_mm_srli_epi32(px, 8), low);
            const __m128i intensity = _mm_and_si128(_mm_srli_epi32(px, 16), low);
            const __m128i product = _mm_mullo_epi32(degree, intensity);
            // floor(x / 255) = (x + (x >> 8) + 1) >> 8 for x up to 255 * 255.
            const __m128i quotient =
                _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(product, _mm_srli_epi32(product, 8)), _mm_set1_epi32(1)), 8);
            parts[q] = _mm_sub_epi32(intensity, quotient);
        }
        const __m128i words = _mm_packus_epi32(parts[0], parts[1]);
        const __m128i words2 = _mm_packus_epi32(parts[2], parts[3]);
        store(out, _mm_packus_epi16(words, words2));
    };
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = row_of(src.planes[0], y);
        uint8_t* out = row_of(dst.planes[0], y);
        int32_t x = 0;
        for (; x + 16 <= src.width; x += 16)
            step(in + static_cast<std::ptrdiff_t>(x) * 4, out + x);
        if (x < src.width)
            step(in + static_cast<std::ptrdiff_t>(src.width - 16) * 4, out + (src.width - 16));
    }
}

bool is_code(uint32_t fourcc, const char (&code)[5]) noexcept
{
    return fourcc == make_fourcc(code);
}

void visualize(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p)
{
    if (p == nullptr)
        return;
    // Modes 2 and 3 read a mosaic, mode 4 an "ADI1" image; any other
    // pairing would read a layout the kernel does not know.
    const bool mosaic = is_code(src.fourcc, "P180") || is_code(src.fourcc, "P280");
    if (p->polarization_mode == 2 && mosaic)
        visualize_aolp(dst, src);
    else if (p->polarization_mode == 3 && mosaic)
        visualize_minimum(dst, src);
    else if (p->polarization_mode == 4 && is_code(src.fourcc, "ADI1"))
        visualize_reduced_reflection(dst, src);
}

// Colour ADI assembly, 4 pixels a step with the last block at the row's
// end: A, then R, G, B of the first colour image, then of the second, 0
// (the portable kernel's order).
template <int bytes>
void assemble(img::img_descriptor dst, img::img_descriptor a, img::img_descriptor p, img::img_descriptor q)
{
    const int32_t w = dst.width;
    const int32_t h = dst.height;
    if (w < 4 || dst.planes[0].data == nullptr || a.planes[0].data == nullptr || p.planes[0].data == nullptr ||
        q.planes[0].data == nullptr || a.width != w || p.width != w || q.width != w || a.height != h ||
        p.height != h || q.height != h)
        return;
    const auto check = bytes == 1 ? &check_geometry_planes_x8 : &check_geometry_planes_x16;
    if (!check(w, h, a.planes[0].pitch, q.planes[0].pitch, p.planes[0].pitch, dst.planes[0].pitch, dst.size))
        return;
    // Colour pixels are B, G, R, X; this shuffle gives R, G, B, 0 per pixel.
    const __m128i rgb = bytes == 1 ? _mm_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1)
                                   : _mm_setr_epi8(4, 5, 2, 3, 0, 1, -1, -1, 12, 13, 10, 11, 8, 9, -1, -1);
    auto step = [&](const uint8_t* ar, const uint8_t* pr, const uint8_t* qr, uint8_t* out) {
        alignas(16) uint8_t pc[4 * 4 * bytes];
        alignas(16) uint8_t qc[4 * 4 * bytes];
        #pragma GCC unroll 16
        for (int k = 0; k < bytes; ++k) {
            _mm_store_si128(reinterpret_cast<__m128i*>(pc + 16 * k), _mm_shuffle_epi8(load(pr + 16 * k), rgb));
            _mm_store_si128(reinterpret_cast<__m128i*>(qc + 16 * k), _mm_shuffle_epi8(load(qr + 16 * k), rgb));
        }
        #pragma GCC unroll 16
        for (int x = 0; x < 4; ++x) {
            uint8_t* px = out + x * 8 * bytes;
            std::memcpy(px, ar + x * bytes, bytes);
            std::memcpy(px + bytes, pc + x * 4 * bytes, 3 * bytes);
            std::memcpy(px + 4 * bytes, qc + x * 4 * bytes, 4 * bytes); // R, G, B and the zero
        }
    };
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* ar = row_of(a.planes[0], y);
        const uint8_t* pr = row_of(p.planes[0], y);
        const uint8_t* qr = row_of(q.planes[0], y);
        uint8_t* out = row_of(dst.planes[0], y);
        auto at = [&](int32_t x) {
            step(ar + static_cast<std::ptrdiff_t>(x) * bytes, pr + static_cast<std::ptrdiff_t>(x) * 4 * bytes,
                 qr + static_cast<std::ptrdiff_t>(x) * 4 * bytes, out + static_cast<std::ptrdiff_t>(x) * 8 * bytes);
        };
        int32_t x = 0;
        for (; x + 4 <= w; x += 4)
            at(x);
        if (x < w)
            at(w - 4);
    }
}

} // namespace

namespace kernels_sse {

void pol_pack8(img::img_descriptor dst, img::img_descriptor src)
{
    pack<1>(dst, src);
}

void pol_pack16(img::img_descriptor dst, img::img_descriptor src)
{
    pack<2>(dst, src);
}

void pol_adi8(img::img_descriptor dst, img::img_descriptor src)
{
    adi8_interleaved(dst, src);
}

void pol_adi8_planar(img::img_descriptor dst, img::img_descriptor src)
{
    adi8_planar(dst, src);
}

void pol_adi16(img::img_descriptor dst, img::img_descriptor src)
{
    adi16_interleaved(dst, src);
}

void pol_adi16_planar(img::img_descriptor dst, img::img_descriptor src)
{
    adi16_planar(dst, src);
}

params_op get_pol_visualization_op(image_key, image_key src)
{
    // Sources narrower than one vector step of their kernels are left to
    // the portable set: a mosaic below 32 pixels (Minimum), an "ADI1" image
    // below 64 (Reduced Reflection).
    if (is_code(src.fourcc, "P180") || is_code(src.fourcc, "P280"))
        return src.width >= 32 ? &visualize : nullptr;
    if (is_code(src.fourcc, "ADI1"))
        return src.width >= 64 ? &visualize : nullptr;
    if (is_code(src.fourcc, "ADC1"))
        return &visualize;
    return nullptr;
}

adi_rgb_op get_pol_adi_rgb_op(image_key dst)
{
    // The last block of 4 pixels is read from the row's end.
    if (dst.width < 4)
        return nullptr;
    if (is_code(dst.fourcc, "ADC1"))
        return &assemble<1>;
    if (is_code(dst.fourcc, "ADC2"))
        return &assemble<2>;
    return nullptr;
}

} // namespace kernels_sse

table_kernel sse_polarization_lookup(const image_key* dst, const image_key* src)
{
    if (dst == nullptr || src == nullptr || src->width < 16 || src->height < 2 || dst->width != src->width / 2 ||
        dst->height != src->height / 2)
        return nullptr;
    struct pair {
        const char* src;
        const char* dst;
        table_kernel kernel;
    };
    static constexpr pair pairs[] = {
        {"P180", "ADI1", &kernels_sse::pol_adi8},   {"P180", "ADp1", &kernels_sse::pol_adi8_planar},
        {"P280", "ADp1", &kernels_sse::pol_adi8_planar}, {"P180", "PPM1", &kernels_sse::pol_pack8},
        {"P280", "PPB1", &kernels_sse::pol_pack8},  {"P116", "ADI2", &kernels_sse::pol_adi16},
        {"P116", "ADp2", &kernels_sse::pol_adi16_planar}, {"P216", "ADp2", &kernels_sse::pol_adi16_planar},
        {"P116", "PPM2", &kernels_sse::pol_pack16}, {"P216", "PPB2", &kernels_sse::pol_pack16},
    };
    for (const pair& p : pairs)
        if (src->fourcc == make_fourcc(p.src[0], p.src[1], p.src[2], p.src[3]) &&
            dst->fourcc == make_fourcc(p.dst[0], p.dst[1], p.dst[2], p.dst[3]))
            return p.kernel;
    return nullptr;
}

} // namespace img_pipe
