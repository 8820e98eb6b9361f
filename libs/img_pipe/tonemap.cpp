// Tone-mapping factors from sparse image statistics, their temporal
// smoothing, and the sigma and lookup tables built from them.
#include "img_pipe/tonemap.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_names.h"
#include "img_pipe/packed_format_info.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace img_pipe {
namespace {

using fourcc_names::fcc;

// How statistics and the response range read an image.
enum class source_kind {
    unsupported,
    bayer16_a,  // third sample from the row below at x + 1
    bayer16_b,  // third sample from the row below at x
    bayer8_a,
    bayer8_b,
    bayerf_a,
    bayerf_b,
    mono16,
    mono8,
    packed_mono,
    packed_bayer,
};

// Default packing 7 matches no case in decode_packed_sample, so it decodes to 0, and group 1 makes
// rounding to whole groups a no-op. Both fields matter only for the packed kinds, where packing
// carries the numeric packing_kind.
struct source_format {
    source_kind kind = source_kind::unsupported;
    int32_t packing = 7;
    int32_t group = 1;
};

// The fixed layouts are matched first, and packed_format_info is asked only about what is left.
// The a/b split follows the 2x2 Bayer tile: from an even x and row, the three samples that
// statistics_sample picks are then one red, one green and one blue. A format found in neither
// place stays unsupported, which callers must test before reading pixels.
source_format classify(uint32_t fourcc) noexcept
{
    if (fourcc == fcc("BG16") || fourcc == fcc("RG16"))
        return {source_kind::bayer16_a};
    if (fourcc == fcc("GB16") || fourcc == fcc("BA16"))
        return {source_kind::bayer16_b};
    if (fourcc == fcc("BA81") || fourcc == fcc("RGGB"))
        return {source_kind::bayer8_a};
    if (fourcc == fcc("GRBG") || fourcc == fcc("GBRG"))
        return {source_kind::bayer8_b};
    if (fourcc == fcc("BGf0") || fourcc == fcc("RGf0"))
        return {source_kind::bayerf_a};
    if (fourcc == fcc("GBf0") || fourcc == fcc("BAf0"))
        return {source_kind::bayerf_b};
    if (fourcc == fcc("Y16 "))
        return {source_kind::mono16};
    if (fourcc == fcc("Y800"))
        return {source_kind::mono8};
    const packed_format info = packed_format_info(fourcc);
    if (info.kind == packing_kind::other)
        return {};
    return {info.mono ? source_kind::packed_mono : source_kind::packed_bayer, static_cast<int32_t>(info.kind),
            packing_group(info.kind)};
}

// y is widened before the multiplication so the byte offset is not formed in 32 bits. Nothing
// checks y here; the sampling loops stop at height - 1 so that row y + 1 exists as well.
const uint8_t* row_at(const img::img_descriptor& img, int32_t y) noexcept
{
    return img.planes[0].data + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
}

uint16_t u16_at(const uint8_t* row, int32_t x) noexcept
{
    // memcpy reads the sample without requiring an aligned row pointer or breaking the aliasing
    // rules; x counts samples, not bytes.
    uint16_t v;
    std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * 2, 2);
    return v;
}

float f32_at(const uint8_t* row, int32_t x) noexcept
{
    float v;
    std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
    return v;
}

// Float images may hold values outside [0, 1]; indexes stay inside the tables.
int32_t clamped_index(float v, int32_t last) noexcept
{
    // The negated test also catches NaN, which becomes index 0. Both range tests must precede the
    // cast, because converting a float outside the range of int32_t is undefined.
    if (!(v > 0.0f))
        return 0;
    if (v >= static_cast<float>(last))
        return last;
    return static_cast<int32_t>(v);
}

// Packed rows are read in whole groups only: a trailing partial group has
// no complete bytes behind it.
int32_t readable_width(const img::img_descriptor& img, const source_format& f) noexcept
{
    // With groups of 4, a width of 10 gives 8, so pixels 8 and 9 are not sampled.
    if (f.kind == source_kind::packed_mono || f.kind == source_kind::packed_bayer)
        return img.width / f.group * f.group;
    return img.width;
}

// Reciprocals that turn raw sums into 0..1: 1/(3 * 65535) and 1/(3 * 255) for sums of three
// samples, 1/3 for floats, then 1/65535 and 1/255 for single samples.
constexpr float k_bayer16 = 5.086341e-6f;
constexpr float k_bayer8 = 0.0013071897f;
constexpr float k_third = 0.33333334f;
constexpr float k_16 = 0.000015259022f;
constexpr float k_8 = 0.003921569f;

// Averages three neighbouring samples, or takes one for mono, scaled so that full range is 1.
// Bayer kinds read column x + 1, so the caller must keep that inside the row. Packed kinds fall to
// the default and give 0; sample_luminance_stats decodes those itself.
float statistics_sample(const source_format& f, const uint8_t* a, const uint8_t* b, int32_t x) noexcept
{
    switch (f.kind) {
    case source_kind::bayer16_a:
        return static_cast<float>(u16_at(a, x) + u16_at(a, x + 1) + u16_at(b, x + 1)) * k_bayer16;
    case source_kind::bayer16_b:
        return static_cast<float>(u16_at(a, x) + u16_at(a, x + 1) + u16_at(b, x)) * k_bayer16;
    case source_kind::bayer8_a:
        return static_cast<float>(a[x] + a[x + 1] + b[x + 1]) * k_bayer8;
    case source_kind::bayer8_b:
        return static_cast<float>(a[x] + a[x + 1] + b[x]) * k_bayer8;
    case source_kind::bayerf_a:
        return (f32_at(a, x) + f32_at(a, x + 1) + f32_at(b, x + 1)) * k_third;
    case source_kind::bayerf_b:
        return (f32_at(a, x) + f32_at(a, x + 1) + f32_at(b, x)) * k_third;
    case source_kind::mono16:
        return static_cast<float>(u16_at(a, x)) * k_16;
    case source_kind::mono8:
        return static_cast<float>(a[x]) * k_8;
    default:
        return 0.0f;
    }
}

float sample_to_log(float s) noexcept
{
    // Truncates to a table step, so 0.5 gives 32767.5 and reads entry 32767. Float samples below 0
    // or above 1 use the first or last entry.
    return key_log_table()[clamped_index(s * 65535.0f, 65535)];
}

// min and max start at reversed extremes so that the first ordinary sample replaces both. The logs
// are summed separately because the geometric mean is derived from them afterwards.
struct stats_accumulator {
    float min = 1e20f;
    float max = -1e20f;
    float sum = 0.0f;
    float log_sum = 0.0f;
    int32_t count = 0;

    void add(float s) noexcept
    {
        min = std::min(min, s);
        max = std::max(max, s);
        sum += s;
        log_sum += sample_to_log(s);
        ++count;
    }
};

// Fast x^m: log2 by a quartic on the mantissa, 2^y by a cubic on the
// fraction. The tables are defined by these exact steps.
float fast_pow(float x, float m) noexcept
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    // Splits x into a power of two e and a mantissa in [1, 2) for positive x. For 0.25 the
    // exponent field is 125, so e is -2 and mant is 1. Zero has field 0 and is treated as 2^-127,
    // so no infinity arises from it.
    const float e = static_cast<float>(static_cast<int32_t>((bits >> 23) & 0xFFu) - 127);
    const float mant = std::bit_cast<float>((bits & 0x807FFFFFu) | 0x3F800000u);
    float p = std::fma(0.05965155f, mant, -0.46572563f);
    p = std::fma(p, mant, 1.4811665f);
    p = std::fma(p, mant, -2.5207496f);
    p = std::fma(p, mant, 2.8882704f);
    // The polynomial is multiplied by mant - 1, which makes the logarithm exact at powers of two:
    // for 0.25 the product is 0 and log2x is exactly -2.
    const float log2x = std::fma(mant - 1.0f, p, e);
    float y = m * log2x;
    // A NaN exponent (m not a number) ends at the lower clamp: no table
    // entry may depend on an unordered comparison.
    y = (y >= -126.99999f) ? std::min(y, 129.0f) : -126.99999f;
    // Acts as a floor under the default rounding mode, except that ties go to the even integer, so
    // f may be 1 instead of 0. For x = 0.25 and m = 0.5, y is -1, i is -2 and f is 1; the cubic
    // gives about 1.99985 and the result is about 0.49996.
    const float i = std::nearbyint(y - 0.5f);
    const float f = y - i;
    float q = std::fma(0.07802452f, f, 0.22606716f);
    q = std::fma(q, f, 0.69583356f);
    q = std::fma(q, f, 0.9999252f);
    const int32_t biased = static_cast<int32_t>(i) + 127; // 0 .. 255 after the clamp
    // Builds 2^i by placing the biased exponent directly in the float's bits. The ends of the
    // clamp are special patterns: biased 0 gives 0, so the result underflows to 0, and biased 255
    // gives infinity.
    const float two_i = std::bit_cast<float>(static_cast<uint32_t>(biased & 0xFF) << 23);
    return two_i * q;
}

// Converts a table value after the float clamp, so a value that is not a
// number or beyond the element's range never reaches an integer conversion.
int32_t to_level(float v, float top) noexcept
{
    if (!(v > 0.0f))
        return 0;
    if (v >= top)
        return static_cast<int32_t>(top);
    return static_cast<int32_t>(v);
}

float clamp_or_zero(float v, float lo, float hi) noexcept
{
    // NaN must be handled first because std::clamp would hand it back unchanged. An infinity is
    // not NaN and clamps to the nearer bound.
    if (std::isnan(v))
        return 0.0f;
    return std::clamp(v, lo, hi);
}

void forget_tables(tonemap_lut_cache& cache) noexcept
{
    // Clears only the flags. Table bytes, sigma and params keep their contents, so whoever changes
    // sigma must also bring params up to date.
    std::memset(cache.valid, 0, sizeof cache.valid);
}

// All four lookup tables share the same bytes in cache.table, so filling one destroys the others.
// Clearing every flag before setting this one keeps at most one table valid.
void mark_table(tonemap_lut_cache& cache, int32_t which) noexcept
{
    forget_tables(cache);
    cache.valid[which] = 1;
}

void restart_smoothers(tonemap_state& state) noexcept
{
    // Resetting the count to 0 is what restarts a smoother: its next update takes the input as it
    // is. The values 0.5, 0 and 1 set here are only placeholders until then.
    state.m_smoother = {};
    state.m_smoother.value = 0.5f;
    state.min_smoother = {};
    state.min_smoother.value = 0.0f;
    state.max_smoother = {};
    state.max_smoother.value = 1.0f;
    state.initialized = 1;
}

} // namespace

float tonemap_fast_pow(float x, float m) noexcept
{
    return fast_pow(x, m);
}

const float* key_log_table() noexcept
{
    // Built under the runtime's one-time guard: transform states of several
    // streams may ask for it at once.
    static const std::array<float, 65536> table = [] {
        std::array<float, 65536> t{};
        // The added 2.3e-5 keeps entry 0 finite, at about -10.68, where the logarithm of zero
        // would be minus infinity and would ruin the whole sum.
        for (int32_t i = 0; i < 65536; ++i)
            t[static_cast<std::size_t>(i)] = std::log(static_cast<float>(i) / 65535.0f + 2.3e-5f);
        return t;
    }();
    return table.data();
}

// Each case puts the sample's top bit at bit 15, so 10-bit and 12-bit data share one scale: a full
// 10-bit sample gives 65472 and a full 12-bit one 65520. An unknown kind gives 0.
uint16_t decode_packed_sample(const uint8_t* b, int32_t kind, int32_t x) noexcept
{
    uint32_t v = 0;
    switch (kind) {
    case 0:
        v = static_cast<uint32_t>(u16_at(b, x)) << 6;
        break;
    case 3:
        v = static_cast<uint32_t>(u16_at(b, x)) << 4;
        break;
    case 1: {
        // Four samples take five bytes: one byte each for the upper 8 bits, then a fifth holding
        // the four 2-bit remainders, lowest pair first. For n = 1, bytes 0x80 and 0x0C (the fifth)
        // give 0x8000 | 0xC0 = 0x80C0.
        const int32_t g = x / 4 * 5;
        const int32_t n = x % 4;
        v = (static_cast<uint32_t>(b[g + n]) << 8) | (((static_cast<uint32_t>(b[g + 4]) >> (2 * n)) & 3u) << 6);
        break;
    }
    case 2: {
        // Here the 10-bit samples run on without gaps, least significant bits first, so each
        // sample spans two bytes and each position needs its own masks and shifts.
        const int32_t g = x / 4 * 5;
        switch (x % 4) {
        case 0:
            v = (static_cast<uint32_t>(b[g]) << 6) | ((b[g + 1] & 3u) << 14);
            break;
        case 1:
            v = ((b[g + 1] & 0xFCu) << 4) | ((b[g + 2] & 0x0Fu) << 12);
            break;
        case 2:
            v = ((b[g + 2] & 0xF0u) << 2) | ((b[g + 3] & 0x3Fu) << 10);
            break;
        default:
            v = (b[g + 3] & 0xC0u) | (static_cast<uint32_t>(b[g + 4]) << 8);
            break;
        }
        break;
    }
    case 4: {
        // The first two bytes hold the upper 8 bits of each sample and the third holds both low
        // nibbles, the even sample's in its lower half.
        const int32_t g = x / 2 * 3;
        v = (x % 2 == 0) ? (static_cast<uint32_t>(b[g]) << 8) | ((static_cast<uint32_t>(b[g + 2]) << 4) & 0xF0u)
                         : (static_cast<uint32_t>(b[g + 1]) << 8) | (b[g + 2] & 0xF0u);
        break;
    }
    case 5: {
        // The shared nibble byte sits in the middle here. Bytes 0xAB and 0x3C give the even sample
        // 0xABC0, and the 3 belongs to the odd sample.
        const int32_t g = x / 2 * 3;
        v = (x % 2 == 0) ? (static_cast<uint32_t>(b[g]) << 8) | ((static_cast<uint32_t>(b[g + 1]) << 4) & 0xF0u)
                         : (static_cast<uint32_t>(b[g + 2]) << 8) | (b[g + 1] & 0xF0u);
        break;
    }
    case 6: {
        // Two 12-bit samples packed without gaps, least significant bits first. Bytes 0xBC and
        // 0x2A give the even sample 0xBC0 | 0xA000 = 0xABC0.
        const int32_t g = x / 2 * 3;
        v = (x % 2 == 0) ? (static_cast<uint32_t>(b[g]) << 4) | ((b[g + 1] & 0x0Fu) << 12)
                         : (static_cast<uint32_t>(b[g + 2]) << 8) | (b[g + 1] & 0xF0u);
        break;
    }
    default:
        break;
    }
    // For kinds 0 and 3 the narrowing also drops any bits stored above the 10 or 12 sample bits.
    return static_cast<uint16_t>(v);
}

luminance_stats sample_luminance_stats(const img::img_descriptor& img) noexcept
{
    luminance_stats out;
    const source_format f = classify(img.fourcc);
    if (f.kind == source_kind::unsupported || img.planes[0].data == nullptr)
        return out;
    const int32_t w = readable_width(img, f);
    if (img.height <= 3 || w <= 4)
        return out;
    stats_accumulator acc;
    // The grid starts at (2, 2) and steps by 8; a 1920 x 1080 image yields 240 x 135 = 32400
    // points. Stopping at height - 1 keeps row y + 1 readable, and stopping at w - 2 keeps column
    // x + 2 readable, which the Bayer kinds need below.
    for (int32_t y = 2; y < img.height - 1; y += 8) {
        const uint8_t* a = row_at(img, y);
        const uint8_t* b = row_at(img, y + 1);
        for (int32_t x = 2; x < w - 2; x += 8) {
            float s = 0.0f;
            if (f.kind == source_kind::packed_mono) {
                const float d = static_cast<float>(decode_packed_sample(a, f.packing, x) +
                                                   decode_packed_sample(a, f.packing, x + 1));
                s = d * 0.5f * k_16;
            } else if (f.kind == source_kind::packed_bayer) {
                // The full 2x2 tile is averaged, so the result does not depend on which Bayer
                // order the format has.
                const float d = static_cast<float>(
                    decode_packed_sample(a, f.packing, x) + decode_packed_sample(a, f.packing, x + 1) +
                    decode_packed_sample(b, f.packing, x) + decode_packed_sample(b, f.packing, x + 1));
                s = d * 0.25f * k_16;
            } else {
                // The second call starts at x + 1 and, for Bayer kinds, itself reads one column
                // further, which is why the loop keeps two columns free on the right.
                s = (statistics_sample(f, a, b, x) + statistics_sample(f, a, b, x + 1)) * 0.5f;
            }
            acc.add(s);
        }
    }
    if (acc.count == 0)
        return out;
    out.min = acc.min;
    out.max = acc.max;
    out.count = acc.count;
    out.mean = acc.sum / static_cast<float>(acc.count);
    // The exponential of the mean logarithm is the geometric mean, which a few very bright points
    // pull up far less than they do the plain mean.
    out.log_average = std::exp(acc.log_sum / static_cast<float>(acc.count));
    return out;
}

contrast_estimate estimate_contrast_exponent(const img::img_descriptor& img) noexcept
{
    const luminance_stats st = sample_luminance_stats(img);
    if (st.count == 0)
        return {};
    // A nearly flat frame would make the denominator below vanish, so it returns m 0, which
    // calc_tonemapping_factors takes as no tone mapping. The negated form also rejects a
    // difference that is NaN.
    if (!(st.max - st.min >= 0.0001f))
        return {};
    // k tells where the log average lies between the maximum (0) and the minimum (1). With max 1,
    // min 0.01 and log average 0.1, k is 0.5 and m is 0.3 + 0.7 * 0.379, about 0.565. k can fall
    // below 0 because the log table's offset may lift the average above the maximum.
    const float k = std::log(st.max / st.log_average) / std::log(st.max / st.min);
    contrast_estimate out;
    // k is 0 when the minimum is 0 (the denominator is infinite).
    out.m = (k < 0.0f) ? 0.3f : 0.3f + 0.7f * std::pow(k, 1.4f);
    out.mean = st.mean;
    return out;
}

// Reads cache.sigma, so rebuild_sigma must have run for this frame first. Each point takes its
// intensity i from a single sample but its local level from the surrounding samples. An image too
// small to sample returns reversed bounds, with the minimum above the maximum.
response_bounds response_range(const img::img_descriptor& img, const tonemap_lut_cache& cache) noexcept
{
    const source_format f = classify(img.fourcc);
    if (f.kind == source_kind::unsupported || img.planes[0].data == nullptr)
        return {0.0f, 0.0f};
    const int32_t w = readable_width(img, f);
    if (img.height <= 1 || w <= 2)
        return {1e6f, -1e6f};
    response_bounds out{1e6f, -1e6f};
    const float* sigma = cache.sigma;
    for (int32_t y = 0; y < img.height - 1; y += 8) {
        const uint8_t* a = row_at(img, y);
        const uint8_t* b = row_at(img, y + 1);
        for (int32_t x = 0; x < w - 2; x += 8) {
            float i = 0.0f;
            int32_t level = 0;
            switch (f.kind) {
            case source_kind::bayer16_a:
            case source_kind::bayer16_b: {
                const uint32_t third = f.kind == source_kind::bayer16_a ? u16_at(b, x + 1) : u16_at(b, x);
                i = static_cast<float>(u16_at(a, x)) / 65535.0f;
                level = static_cast<int32_t>(static_cast<float>(u16_at(a, x) + u16_at(a, x + 1) + third) * k_third);
                break;
            }
            case source_kind::bayer8_a:
            case source_kind::bayer8_b: {
                const uint32_t third = f.kind == source_kind::bayer8_a ? b[x + 1] : b[x];
                i = static_cast<float>(a[x]) / 255.0f;
                // 85.66668 is 257 / 3: it averages the three samples and stretches 0..255 to
                // 0..65535, since 255 * 257 is 65535.
                level = static_cast<int32_t>(static_cast<float>(a[x] + a[x + 1] + third) * 85.66668f);
                break;
            }
            case source_kind::bayerf_a:
            case source_kind::bayerf_b:
                i = f32_at(a, x);
                // 16383.75 is 65535 / 4, the average of the four samples on the sigma table's
                // scale. Values out of range are limited before the integer conversion.
                level = clamped_index((f32_at(a, x) + f32_at(a, x + 1) + f32_at(b, x) + f32_at(b, x + 1)) * 16383.75f,
                                      65536);
                break;
            case source_kind::mono16:
                i = static_cast<float>(u16_at(a, x)) / 65535.0f;
                level = static_cast<int32_t>(i * 65535.0f);
                break;
            case source_kind::mono8:
                i = static_cast<float>(a[x]) / 255.0f;
                level = static_cast<int32_t>(i * 65535.0f);
                break;
            case source_kind::packed_mono:
                i = static_cast<float>(decode_packed_sample(a, f.packing, x)) / 65535.0f;
                level = static_cast<int32_t>(i * 65535.0f);
                break;
            case source_kind::packed_bayer: {
                const uint32_t d = static_cast<uint32_t>(decode_packed_sample(a, f.packing, x)) +
                                   decode_packed_sample(a, f.packing, x + 1) + decode_packed_sample(b, f.packing, x) +
                                   decode_packed_sample(b, f.packing, x + 1);
                i = static_cast<float>(decode_packed_sample(a, f.packing, x)) / 65535.0f;
                level = static_cast<int32_t>(static_cast<float>(d) * 0.25f);
                break;
            }
            default:
                break;
            }
            level = std::clamp(level, 0, tonemap_lut_cache::sigma_entries - 1);
            const float v = i / (i + sigma[level]);
            // The running bound is the first argument on purpose: if v is NaN the comparison fails
            // and std::min and std::max return the bound unchanged.
            out.v_min = std::min(out.v_min, v);
            out.v_max = std::max(out.v_max, v);
        }
    }
    return out;
}

float median_smoother::update(median_smoother& s, float x) noexcept
{
    // The first input is adopted without smoothing, so a restarted stream does not drift in from a
    // placeholder value.
    if (s.count <= 0) {
        s.value = x;
        s.window[0] = x;
        s.count = 1;
        return x;
    }
    float input = x;
    // While the window fills, inputs are smoothed directly; the median takes over from the 22nd
    // input, when the oldest entry is first shifted out.
    if (s.count < window_size) {
        s.window[s.count] = x;
        ++s.count;
    } else {
        std::memmove(s.window, s.window + 1, sizeof(float) * (window_size - 1));
        s.window[window_size - 1] = x;
        // Sorting works on a copy because the window must stay in order of arrival for the next
        // shift to drop the oldest input.
        float sorted[window_size];
        std::memcpy(sorted, s.window, sizeof sorted);
        std::sort(sorted, sorted + window_size, [](float l, float r) { return l < r; });
        input = sorted[window_size / 2];
    }
    // Moves a fifth of the way to the input: from 0.5 with input 1.0 the new value is 0.6.
    s.value = std::fma(input - s.value, 0.2f, s.value);
    return s.value;
}

// Computes sigma[j] = (e^-intensity * (c * mean + (1 - c) * j / 65535))^m, blending global and
// local level. With c 0.25, mean 0.5 and intensity 0, level 65535 gives a base of 0.125 + 0.75 =
// 0.875. It changes neither params nor the valid flags; both callers do that themselves.
void tonemap_lut_cache::rebuild_sigma(tonemap_lut_cache& cache, float intensity, float m, float global_brightness,
                                      float mean) noexcept
{
    const float e = std::exp(-clamp_or_zero(intensity, -8.0f, 8.0f));
    const float c = global_brightness;
    const float h = (1.0f - c) * (1.0f / 65535.0f);
    const float l = c * mean;
    for (int32_t j = 1; j < sigma_entries; ++j) {
        const float x = (static_cast<float>(j) * h + l) * e;
        cache.sigma[j] = fast_pow(x, m);
    }
    // Copied after the loop, once sigma[1] exists. With c 0 the base at level 0 would be 0 and
    // sigma could reach 0, making the response of a black sample 0 / 0.
    cache.sigma[0] = cache.sigma[1];
}

void tonemap_lut_cache::update_params(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept
{
    // The order must match cache.params, which calc_tonemapping_factors also fills directly. The
    // comparison is bytewise, so identical NaN patterns count as equal, while 0 and -0 count as
    // different.
    const float wanted[4] = {f.intensity, f.global_brightness, f.mean, f.m};
    if (std::memcmp(wanted, cache.params, sizeof wanted) == 0)
        return;
    forget_tables(cache);
    rebuild_sigma(cache, f.intensity, f.m, f.global_brightness, f.mean);
    forget_tables(cache);
    std::memcpy(cache.params, wanted, sizeof wanted);
}

// The sample serves as its own local level, with 256 * i picking its sigma entry. Multiplying both
// parts of the response by 255 saves normalising fi. The returned pointer refers to the shared
// table, so its contents last only until another kind of table is built or this one is rebuilt.
const uint8_t* tonemap_lut_cache::get_lut_8bit(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept
{
    update_params(cache, f);
    if (!cache.valid[lut_8bit]) {
        for (int32_t i = 0; i < 256; ++i) {
            const float fi = static_cast<float>(i);
            const float v = fi / (255.0f * cache.sigma[256 * i] + fi);
            // 256, not 255: an output of 0.999 still reaches 255.
            cache.table[i] = static_cast<uint8_t>(to_level((v * f.scale + f.offset) * 256.0f, 255.0f));
        }
        mark_table(cache, lut_8bit);
    }
    return cache.table;
}

const uint8_t* tonemap_lut_cache::get_lut_8bit_2d(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept
{
    update_params(cache, f);
    if (!cache.valid[lut_8bit_2d]) {
        for (int32_t i = 0; i < 256; ++i) {
            const float v = static_cast<float>(i) * 0.003921569f;
            for (int32_t j = 0; j < 256; ++j) {
                // The local level j is independent of the sample i here, so a reader can supply a
                // level taken from neighbouring pixels.
                const float r = v / (v + cache.sigma[256 * j]);
                cache.table[i * 256 + j] = static_cast<uint8_t>(to_level((r * f.scale + f.offset) * 255.0f, 255.0f));
            }
        }
        mark_table(cache, lut_8bit_2d);
    }
    return cache.table;
}

const uint16_t* tonemap_lut_cache::get_lut_16bit(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept
{
    update_params(cache, f);
    // Uses the first 128 KiB of the shared bytes; the array's 32-byte alignment also suits
    // uint16_t and float.
    auto* out = reinterpret_cast<uint16_t*>(cache.table);
    if (!cache.valid[lut_16bit]) {
        for (int32_t j = 0; j < 65536; ++j) {
            const float fj = static_cast<float>(j);
            const float v = fj / (fj + 65535.0f * cache.sigma[j]);
            out[j] = static_cast<uint16_t>(to_level((v * f.scale + f.offset) * 65535.0f, 65535.0f));
        }
        mark_table(cache, lut_16bit);
    }
    return out;
}

const float* tonemap_lut_cache::get_float_lut(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept
{
    update_params(cache, f);
    auto* out = reinterpret_cast<float*>(cache.table);
    if (!cache.valid[lut_float]) {
        // Fills the shared table exactly: 65536 floats are 256 KiB, so the last sigma entry,
        // 65536, has no place here. Scale and offset are not part of these values, unlike in the
        // integer tables.
        for (int32_t j = 0; j < 65536; ++j)
            out[j] = 65535.0f * cache.sigma[j];
        mark_table(cache, lut_float);
    }
    return out;
}

void tonemap_state::reset(tonemap_state& state) noexcept
{
    state.initialized = 0;
}

// The steps depend on each other: the smoothed m shapes sigma, sigma determines the response
// range, and the smoothed range gives scale and offset. out is cleared first so that either early
// return leaves all factors 0.
void calc_tonemapping_factors(tonemap_factors& out, const img::img_descriptor& img, tonemap_state& state,
                              float intensity, float global_brightness) noexcept
{
    out = {};
    intensity = clamp_or_zero(intensity, -8.0f, 8.0f);
    global_brightness = clamp_or_zero(global_brightness, 0.0f, 1.0f);
    if (!state.initialized)
        restart_smoothers(state);
    const contrast_estimate est = estimate_contrast_exponent(img);
    // Returning here leaves smoothers and cache as they were, so an unusable frame does not
    // disturb the history. NaN needs its own test because it compares unequal to 0.
    if (!(est.m != 0.0f) || std::isnan(est.m))
        return;
    const float m_s = median_smoother::update(state.m_smoother, est.m);
    tonemap_lut_cache& cache = state.cache;
    tonemap_lut_cache::rebuild_sigma(cache, intensity, m_s, global_brightness, est.mean);
    // This clearing is needed because params is set to the new factors just below: update_params
    // will then find a match and return early, and a getter would otherwise hand out the previous
    // frame's table.
    forget_tables(cache);
    cache.params[0] = intensity;
    cache.params[1] = global_brightness;
    cache.params[2] = est.mean;
    cache.params[3] = m_s;
    const response_bounds r = response_range(img, cache);
    const float hi = median_smoother::update(state.max_smoother, r.v_max);
    const float lo = median_smoother::update(state.min_smoother, r.v_min);
    // An empty or reversed range has no usable scale. By now the smoothers have advanced and sigma
    // is rebuilt, and both stay that way although out remains 0.
    if (!(hi - lo > 0.0f))
        return;
    // Scale and offset map lo to 0 and hi to 1. With lo 0.2 and hi 0.7, scale is 2 and offset is
    // -0.4, so a response of 0.7 gives 1.4 - 0.4 = 1.
    out = {intensity, global_brightness, est.mean, m_s, 1.0f / (hi - lo), lo / (lo - hi)};
}

void manual_tonemapping_factors(tonemap_factors& f, const float stored[4]) noexcept
{
    f.mean = clamp_or_zero(stored[0], 0.0f, 1.0f);
    f.m = clamp_or_zero(stored[1], 0.0f, 1000.0f);
    f.scale = clamp_or_zero(stored[2], 0.0f, 1000.0f);
    // The offset is not clamped, since lo / (lo - hi) is normally negative. An infinite offset
    // becomes 0, whereas an infinite mean, m or scale goes to the nearer bound.
    f.offset = std::isfinite(stored[3]) ? stored[3] : 0.0f;
}

} // namespace img_pipe
