// The mono, YUV and colour composite steps end to end through transform_pipe
// on buffers whose last row ends at a guard page and whose rows carry canary
// padding, and the shared adjustment passes they are built from.
#include "img_pipe/adjustment_passes.h"
#include "fourcc_text.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/generic_filter_kernels.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/transform_state.h"

#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using orv_test::guarded_buffer;
using bytes = std::vector<uint8_t>;
using img_pipe_test::fcc;

// Builds padded test images, runs them through transform_pipe or a single adjustment pass, and
// compares the result with a reference assembled from smaller pieces. The usual path is to fill a
// source, save its compact bytes, run the pipe, then rebuild the expected bytes with
// kernel_convert and apply_gamma in the order the composite step should use. Those references work
// on rows without padding, while the pipe sees padded rows, so a mix-up of pitch and width shows
// as a difference. Source bytes and padding are compared afterwards to catch stray writes. States
// are made per test or per case, so cached tables and plans do not pass between them.
constexpr uint8_t canary = 0xA5;
// The pitch is the row's bytes plus 5, so code that steps by width instead of pitch lands in the
// wrong place from the second row on.
constexpr int32_t padding = 5;

// An image whose rows are followed by canary bytes; the very last row ends
// where the guard page begins.
class padded_image {
public:
    // The layout is worked out first, then the buffer is allocated, and the plane pointers are set
    // last because they point into it. I420 at 24x8 has a 24x8 plane and two of 12x4, so it needs
    // 8 x 29 + 2 x 4 x 17 = 368 bytes, less the final 5, which makes 363.
    padded_image(const char* fourcc, int32_t w, int32_t h) : desc_{}
    {
        const img::fourcc_format_info info = img::get_fourcc_format_info(fcc(fourcc));
        int64_t total = 0;
        // A format that reports no planes is handled like one with a single plane; both take the
        // row_bytes path below.
        const int32_t planes = info.plane_count < 2 ? 1 : info.plane_count;
        for (int32_t p = 0; p < planes; ++p) {
            plane_row_bytes_[p] = info.plane_count < 2 ? img_pipe::row_bytes(fcc(fourcc), w)
                                                       : w * info.planes[p].bits / info.planes[p].hdiv / 8;
            plane_rows_[p] = info.plane_count < 2 ? h : h / info.planes[p].vdiv;
            offsets_[p] = total;
            // The row count is widened before the multiplication, so the product is formed in 64
            // bits.
            total += int64_t{plane_rows_[p]} * (plane_row_bytes_[p] + padding);
        }
        plane_count_ = planes;
        // The last row gets no padding, which puts the final image byte directly before the guard
        // page. The canary fill covers the image bytes too, so a destination that was not written
        // stays recognisable.
        buffer_ = std::make_unique<guarded_buffer>(static_cast<std::size_t>(total - padding), canary);
        desc_.fourcc = fcc(fourcc);
        desc_.width = w;
        desc_.height = h;
        desc_.size = static_cast<int32_t>(total - padding);
        // These pointers refer to memory owned by buffer_, so a descriptor taken from this object
        // must not outlive it.
        for (int32_t p = 0; p < planes; ++p)
            desc_.planes[p] = {buffer_->data() + offsets_[p], plane_row_bytes_[p] + padding};
    }

    const img::img_descriptor& desc() const { return desc_; }
    // The writable overload lets a test set stripe flags on the source and lets the in-place calls
    // take the image.
    img::img_descriptor& desc() { return desc_; }

    // The standard fixes the output of mt19937, so a seed gives the same picture on every
    // platform. The padding is skipped and keeps its canary value.
    void fill(uint32_t seed)
    {
        std::mt19937 gen(seed);
        for_each_byte([&gen](uint8_t& b) { b = static_cast<uint8_t>(gen()); });
    }
    // Takes bytes in the order compact() returns them. Too few bytes make at() throw, and surplus
    // ones are ignored.
    void set(const bytes& compact)
    {
        std::size_t i = 0;
        for_each_byte([&](uint8_t& b) { b = compact.at(i++); });
    }
    bytes compact() const
    {
        bytes out;
        // for_each_byte hands out writable references and so is not const. The cast is sound here
        // because this callback just copies the value.
        const_cast<padded_image*>(this)->for_each_byte([&out](uint8_t& b) { out.push_back(b); });
        return out;
    }
    // Returns one plane's rows joined without padding. The index is not checked, so it must be
    // below plane_count_.
    bytes plane(int32_t p) const
    {
        bytes out;
        for (int32_t y = 0; y < plane_rows_[p]; ++y) {
            const uint8_t* row = desc_.planes[p].data + static_cast<std::ptrdiff_t>(y) * desc_.planes[p].pitch;
            out.insert(out.end(), row, row + plane_row_bytes_[p]);
        }
        return out;
    }
    bool padding_intact() const
    {
        for (int32_t p = 0; p < plane_count_; ++p)
            for (int32_t y = 0; y < plane_rows_[p]; ++y) {
                // The very last row has no padding behind it; reading five bytes there would run
                // into the guard page.
                if (p == plane_count_ - 1 && y == plane_rows_[p] - 1)
                    continue;
                const uint8_t* pad = desc_.planes[p].data + static_cast<std::ptrdiff_t>(y) * desc_.planes[p].pitch +
                                     plane_row_bytes_[p];
                for (int32_t i = 0; i < padding; ++i)
                    if (pad[i] != canary)
                        return false;
            }
        return true;
    }

private:
    // Visits image bytes plane by plane, row by row and left to right, stepping over the padding.
    // fill, set and compact all go through it, which is what keeps their byte orders the same.
    template <typename Fn>
    void for_each_byte(Fn fn)
    {
        for (int32_t p = 0; p < plane_count_; ++p)
            for (int32_t y = 0; y < plane_rows_[p]; ++y) {
                uint8_t* row = desc_.planes[p].data + static_cast<std::ptrdiff_t>(y) * desc_.planes[p].pitch;
                for (int32_t x = 0; x < plane_row_bytes_[p]; ++x)
                    fn(row[x]);
            }
    }

    img::img_descriptor desc_;
    std::unique_ptr<guarded_buffer> buffer_;
    int32_t plane_count_ = 1;
    // Entries from plane_count_ upwards stay zero and are not used. The row size leaves the
    // padding out, while the pitch in desc_ includes it.
    int32_t plane_row_bytes_[4] = {};
    int32_t plane_rows_[4] = {};
    int64_t offsets_[4] = {};
};

// Limits the state to one thread and selects kernels from default parameters, so the result can be
// given to transform_image and to the passes directly, without a transform_pipe call first.
std::unique_ptr<img_pipe::transform_state> make_state()
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = 1;
    auto state = img_pipe::create_transform_state(params);
    state->select_kernels(img_pipe::transform_pipe_params{});
    return state;
}

// Reference: the kernels alone, on compact buffers, hop by hop.
bytes kernel_convert(const bytes& src, const char* src_fourcc, const char* dst_fourcc, int32_t w, int32_t h)
{
    auto state = make_state();
    bytes s = src;
    bytes d(static_cast<std::size_t>(img_pipe::img_size(fcc(dst_fourcc), w, h)), 0);
    // Presents YV12 memory as I420 by swapping the two chroma pointers, so an I420 kernel writes U
    // into the plane that YV12 keeps last. The descriptor is passed by value, so just the view
    // changes and no pixels move.
    const auto view = [](img::img_descriptor i) {
        if (i.fourcc == fcc("YV12")) {
            i.fourcc = fcc("I420");
            std::swap(i.planes[1], i.planes[2]);
        }
        return i;
    };
    const img::img_descriptor sd =
        view(img::make_img_descriptor(fcc(src_fourcc), w, h, static_cast<int32_t>(s.size()), s.data()));
    const img::img_descriptor dd =
        view(img::make_img_descriptor(fcc(dst_fourcc), w, h, static_cast<int32_t>(d.size()), d.data()));
    // A fatal assertion cannot be used in a function that returns a value. After a failure the
    // caller still gets the destination buffer, so its own comparison will probably fail as well.
    EXPECT_TRUE(img_pipe::functions::transform_image(*state, dd, sd)) << src_fourcc << " -> " << dst_fourcc;
    return d;
}

// The data is taken by value, changed in place and returned, so the caller's copy stays usable as
// the unadjusted reference. The table has to be built before it is applied.
bytes apply_gamma(bytes data, const char* fourcc, int32_t w, int32_t h, float gamma)
{
    auto lut = std::make_unique<img_pipe::lut_context>();
    img_pipe::lut_context::rebuild_gamma(*lut, gamma);
    img_pipe::lut_context::apply(
        img::make_img_descriptor(fcc(fourcc), w, h, static_cast<int32_t>(data.size()), data.data()), *lut);
    return data;
}

bool run_pipe(img_pipe::transform_state& state, padded_image& dst, padded_image& src,
              const img_pipe::transform_pipe_params& params, img_pipe::transform_result& result)
{
    return img_pipe::transform_pipe(state, dst.desc(), src.desc(), params, result);
}

// Both sizes are even, so 4:2:0 chroma comes out as whole 12x4 planes. A width divisible by 8 also
// lets rows of 10 or 12 bits per pixel end on a full byte, at 30 and 36 bytes.
constexpr int32_t W = 24;
constexpr int32_t H = 8;

TEST(mono_yuv_steps, plain_conversions_of_every_row)
{
    // via: "" = one kernel, "copy" = the source itself, else the hop in
    // between.
    const struct {
        const char* src;
        const char* dst;
        const char* via;
    } cases[] = {
        {"Y16 ", "Y16 ", "copy"}, {"Y16 ", "BGR4", "Y800"}, {"Y16 ", "Y800", ""},     {"Y16 ", "I420", "Y800"},
        {"Y16 ", "YV12", "Y800"}, {"Y800", "Y800", "copy"}, {"Y800", "BGR3", ""},     {"Y800", "BGR4", ""},
        {"Y800", "I420", ""},     {"Y800", "YV12", ""},     {"Y10 ", "Y16 ", ""},     {"Y10p", "Y800", ""},
        {"Y12p", "Y16 ", ""},     {"Y12P", "Y800", ""},     {"Y1DP", "Y16 ", ""},     {"Y10P", "BGR4", "Y800"},
        {"Y12 ", "BGR4", "Y800"}, {"Y10p", "I420", "Y800"}, {"Y12p", "YV12", "Y800"}, {"YUY2", "YUY2", "copy"},
        {"Y412", "Y412", "copy"}, {"Y411", "Y411", "copy"}, {"YUY2", "BGR3", ""},     {"Y411", "BGR4", ""},
        {"I420", "BGR4", ""},     {"YV12", "BGR3", ""},     {"Y412", "I420", ""},     {"YUY2", "YV12", ""},
        {"BGR4", "BGR4", "copy"}, {"BGR3", "BGR3", "copy"}, {"RGB6", "BGR4", ""},     {"RGB6", "BGR3", ""},
        {"RGB6", "Y800", ""},     {"BGR4", "Y800", ""},     {"BGR3", "Y800", ""},     {"Y411", "Y800", ""},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.src) + " -> " + c.dst;
        auto state = make_state();
        padded_image src(c.src, W, H);
        padded_image dst(c.dst, W, H);
        src.fill(7);
        // Saved before the run because it serves twice: as input to the reference conversion and
        // as proof that the source did not change.
        const bytes before = src.compact();
        bytes expected;
        if (std::string(c.via) == "copy")
            expected = before;
        else if (*c.via == '\0')
            expected = kernel_convert(before, c.src, c.dst, W, H);
        else
            expected = kernel_convert(kernel_convert(before, c.src, c.via, W, H), c.via, c.dst, W, H);
        img_pipe::transform_pipe_params params;
        params.copy_if_no_plan = 0;
        img_pipe::transform_result result;
        // A failed run ends the whole test, as there would be no output worth comparing. The byte
        // checks below let the remaining cases go on.
        ASSERT_TRUE(run_pipe(*state, dst, src, params, result)) << name;
        EXPECT_EQ(dst.compact(), expected) << name;
        EXPECT_EQ(src.compact(), before) << name << ": the source is never touched without adjustments";
        EXPECT_TRUE(dst.padding_intact()) << name;
        EXPECT_TRUE(src.padding_intact()) << name;
    }
}

TEST(mono_yuv_steps, mono_adjustments_and_the_preserve_source_flag)
{
    img_pipe::transform_pipe_params params;
    params.gamma = 2.0f;
    for (const bool preserve : {true, false}) {
        auto state = make_state();
        padded_image src("Y800", W, H);
        padded_image dst("BGR4", W, H);
        src.fill(3);
        const bytes before = src.compact();
        // For a colour destination, gamma belongs on the grey image before it is expanded to BGR4.
        // The reference follows that order.
        const bytes adjusted = apply_gamma(before, "Y800", W, H, 2.0f);
        // The loop runs with and without the flag and expects the same output and the same
        // untouched source, so the flag must make no visible difference for this conversion.
        if (preserve)
            src.desc().stripe_flags |= img::stripe_preserve_source;
        img_pipe::transform_result result;
        ASSERT_TRUE(run_pipe(*state, dst, src, params, result));
        EXPECT_EQ(dst.compact(), kernel_convert(adjusted, "Y800", "BGR4", W, H)) << preserve;
        EXPECT_EQ(src.compact(), before) << preserve << ": a conversion never writes into its source";
        EXPECT_TRUE(src.padding_intact() && dst.padding_intact());
    }
    // A 16-bit source is converted into a scratch "Y800" first; only that
    // is adjusted.
    auto state = make_state();
    padded_image src("Y16 ", W, H);
    padded_image dst("BGR4", W, H);
    src.fill(4);
    const bytes before = src.compact();
    img_pipe::transform_result result;
    ASSERT_TRUE(run_pipe(*state, dst, src, params, result));
    EXPECT_EQ(src.compact(), before);
    // Read from the inside out: reduce to Y800, apply gamma at 8 bits, then expand to BGR4. Gamma
    // applied to the 16-bit samples first could round differently.
    EXPECT_EQ(dst.compact(),
              kernel_convert(apply_gamma(kernel_convert(before, "Y16 ", "Y800", W, H), "Y800", W, H, 2.0f), "Y800",
                             "BGR4", W, H));
}

TEST(mono_yuv_steps, every_scratch_image_fits_the_planned_arena)
{
    // All mono fixes and filters at once with the source preserved: every
    // scratch image a step takes must fit, or the step would stop and leave
    // the destination as it was (all canary bytes).
    const struct {
        const char* src;
        const char* dst;
    } cases[] = {{"Y800", "Y800"}, {"Y16 ", "Y16 "}, {"Y800", "BGR4"}, {"Y800", "YV12"}, {"Y16 ", "BGR4"},
                 {"Y12p", "Y800"}, {"Y10 ", "I420"}, {"YUY2", "YUY2"}, {"Y411", "Y411"}};
    img_pipe::transform_pipe_params params;
    params.pixelfix_enable = 1;
    params.tonemap_enable = 1;
    params.gamma = 0.8f;
    params.brightness = 10;
    params.saturation = 0.5f;
    params.sharpness = 4;
    params.denoise = 2;
    for (const auto& c : cases) {
        const std::string name = std::string(c.src) + " -> " + c.dst;
        auto state = make_state();
        padded_image src(c.src, 64, 48);
        padded_image dst(c.dst, 64, 48);
        src.fill(17);
        src.desc().stripe_flags |= img::stripe_preserve_source;
        const bytes before = src.compact();
        // Taken before the run, so it holds nothing but canary bytes and marks what an abandoned
        // step would leave behind.
        const bytes untouched = dst.compact();
        img_pipe::transform_result result;
        ASSERT_TRUE(run_pipe(*state, dst, src, params, result)) << name;
        // This shows that something was written, not that the values are right. Exact bytes are
        // compared in the tests that switch on fewer adjustments.
        EXPECT_NE(dst.compact(), untouched) << name << ": the step ran to its end";
        EXPECT_EQ(src.compact(), before) << name;
        EXPECT_TRUE(dst.padding_intact() && src.padding_intact()) << name;
    }
}

// With a mono destination the conversion comes first and gamma is applied to the destination's own
// format, 8 or 16 bits. This differs from the colour case, where gamma works on the grey image in
// between.
TEST(mono_yuv_steps, mono_to_mono_adjusts_the_destination)
{
    const struct {
        const char* name;
        const char* src;
        const char* dst;
        float gamma;
    } cases[] = {{"y800_gamma", "Y800", "Y800", 0.5f}, {"y16_gamma", "Y16 ", "Y16 ", 2.0f},
                 {"y12p_to_y16", "Y12p", "Y16 ", 2.0f}, {"y10_to_y800", "Y10 ", "Y800", 0.5f}};
    for (const auto& c : cases) {
        auto state = make_state();
        padded_image src(c.src, W, H);
        padded_image dst(c.dst, W, H);
        src.fill(11);
        const bytes before = src.compact();
        img_pipe::transform_pipe_params params;
        params.gamma = c.gamma;
        img_pipe::transform_result result;
        ASSERT_TRUE(run_pipe(*state, dst, src, params, result)) << c.name;
        // Equal formats need no kernel, so the source bytes themselves are the input to the gamma
        // reference.
        const bytes converted = std::string(c.src) == c.dst ? before : kernel_convert(before, c.src, c.dst, W, H);
        EXPECT_EQ(dst.compact(), apply_gamma(converted, c.dst, W, H, c.gamma)) << c.name;
        EXPECT_EQ(src.compact(), before) << c.name;
        EXPECT_TRUE(dst.padding_intact()) << c.name;
    }
}

TEST(mono_yuv_steps, sharpening_reads_the_adjusted_source)
{
    img_pipe::transform_pipe_params params;
    params.sharpness = 6;
    params.denoise = 3;
    auto state = make_state();
    padded_image src("Y800", W, H);
    padded_image dst("Y800", W, H);
    src.fill(5);
    const bytes before = src.compact();
    img_pipe::transform_result result;
    ASSERT_TRUE(run_pipe(*state, dst, src, params, result));
    EXPECT_EQ(src.compact(), before);

    // A second state keeps the reference apart from whatever the pipe run left in the first one.
    auto ref_state = make_state();
    bytes s = before;
    bytes d(s.size());
    img_pipe::functions::transform_sharpness_denoise(
        *ref_state, img::make_img_descriptor(fcc("Y800"), W, H, static_cast<int32_t>(d.size()), d.data()),
        img::make_img_descriptor(fcc("Y800"), W, H, static_cast<int32_t>(s.size()), s.data()), 6, 3);
    EXPECT_EQ(dst.compact(), d);
    // Without this check a filter that changed nothing would pass the comparison above just as a
    // plain copy would.
    EXPECT_NE(d, before) << "the filter changes this image";
}

TEST(mono_yuv_steps, smoothing_on_16_bit_does_nothing_and_suppresses_the_other_fixes)
{
    img_pipe::transform_pipe_params params;
    // Three fixes are requested together, yet the Y16 image must come back byte for byte. A new
    // fix added to the in-place mono step has to respect this case.
    params.smooth_2x2 = 1;
    params.green_smoothing = 1;
    params.pixelfix_enable = 1;
    auto state = make_state();
    padded_image image("Y16 ", W, H);
    image.fill(9);
    const bytes before = image.compact();
    img_pipe::transform_result result;
    // This overload takes a single image and works in place, so the image is both source and
    // result.
    ASSERT_TRUE(img_pipe::transform_pipe(*state, image.desc(), params, result));
    EXPECT_EQ(image.compact(), before);
}

TEST(mono_yuv_steps, cell_balance_of_a_mono_image_in_place)
{
    // A sensor whose (even row, even column) pixels read half of a uniform
    // scene: after the fix every pixel reads 200 (gain 2 is factor 128/64).
    img_pipe::transform_pipe_params params;
    params.green_smoothing = 1;
    auto state = make_state();
    padded_image image("Y800", 16, 12);
    bytes pattern(16 * 12);
    // Of the four positions in a 2x2 cell, one reads 100 and the other three read 200, which gives
    // the fix one position to raise.
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x)
            pattern[y * 16 + x] = (y % 2 == 0 && x % 2 == 0) ? 100 : 200;
    image.set(pattern);
    img_pipe::transform_result result;
    ASSERT_TRUE(img_pipe::transform_pipe(*state, image.desc(), params, result));
    // 100 x 128 / 64 = 200, and the other positions keep their value. The comparison covers the
    // whole image, so border pixels must be corrected too.
    EXPECT_EQ(image.compact(), bytes(16 * 12, 200));
    EXPECT_TRUE(image.padding_intact());
}

// The adjustment is expected to happen on unpacked 16-bit samples: unpack Y10p to Y16, apply
// gamma, pack again. The two kernels run by hand give the reference for the in-place step.
TEST(mono_yuv_steps, packed_mono_in_place_round_trip)
{
    img_pipe::transform_pipe_params params;
    params.gamma = 2.0f;
    auto state = make_state();
    padded_image image("Y10p", W, H);
    image.fill(13);
    const bytes before = image.compact();
    img_pipe::transform_result result;
    ASSERT_TRUE(img_pipe::transform_pipe(*state, image.desc(), params, result));
    const bytes unpacked = kernel_convert(before, "Y10p", "Y16 ", W, H);
    const bytes expected = kernel_convert(apply_gamma(unpacked, "Y16 ", W, H, 2.0f), "Y16 ", "Y10p", W, H);
    EXPECT_EQ(image.compact(), expected);
    EXPECT_TRUE(image.padding_intact());
}

TEST(mono_yuv_steps, yuv_adjustments_and_tone_mapping)
{
    // Tone mapping is not part of the packed-to-packed step: a plain copy.
    {
        img_pipe::transform_pipe_params params;
        params.tonemap_enable = 1;
        // Automatic mode is the default, as the flat-frame case further down relies on, so manual
        // mode has to be requested here.
        params.tonemap_auto = 0;
        auto state = make_state();
        padded_image src("YUY2", W, H);
        padded_image dst("YUY2", W, H);
        src.fill(21);
        img_pipe::transform_result result;
        ASSERT_TRUE(run_pipe(*state, dst, src, params, result));
        EXPECT_EQ(dst.compact(), src.compact());
        // The in-place step does tone-map.
        const bytes before = src.compact();
        // This overwrites src, which is why it comes after the comparison with dst and after its
        // bytes were saved again.
        ASSERT_TRUE(img_pipe::transform_pipe(*state, src.desc(), params, result));
        EXPECT_NE(src.compact(), before);
        EXPECT_TRUE(src.padding_intact());
    }
    // Saturation 0 turns every chroma sample neutral.
    {
        img_pipe::transform_pipe_params params;
        params.saturation = 0.0f;
        auto state = make_state();
        padded_image src("YUY2", W, H);
        padded_image dst("YUY2", W, H);
        src.fill(22);
        const bytes before = src.compact();
        img_pipe::transform_result result;
        ASSERT_TRUE(run_pipe(*state, dst, src, params, result));
        const bytes out = dst.compact();
        // YUY2 alternates luma and chroma bytes, so a step of two covers one luma byte and the
        // chroma byte after it. Neutral chroma is 128, and luma must pass through unchanged.
        for (std::size_t i = 0; i < out.size(); i += 2) {
            EXPECT_EQ(out[i], before[i]) << "luma " << i;
            EXPECT_EQ(out[i + 1], 128) << "chroma " << i;
        }
        EXPECT_EQ(src.compact(), before);
        EXPECT_TRUE(dst.padding_intact());
    }
}

TEST(mono_yuv_steps, yv12_holds_v_in_plane_1)
{
    auto state = make_state();
    padded_image src("YUY2", W, H);
    src.fill(31);
    padded_image i420("I420", W, H);
    padded_image yv12("YV12", W, H);
    img_pipe::transform_pipe_params params;
    img_pipe::transform_result result;
    // One state serves four different format pairs in this test, so nothing it keeps from one run
    // may affect the next.
    ASSERT_TRUE(run_pipe(*state, i420, src, params, result));
    ASSERT_TRUE(run_pipe(*state, yv12, src, params, result));
    EXPECT_EQ(yv12.plane(0), i420.plane(0));
    EXPECT_EQ(yv12.plane(1), i420.plane(2));
    EXPECT_EQ(yv12.plane(2), i420.plane(1));
    // If U and V happened to be equal, the swapped comparisons above would also pass with the
    // planes in the wrong order.
    EXPECT_NE(i420.plane(1), i420.plane(2));
    // Back to colour: the same picture from either layout.
    padded_image from_i420("BGR4", W, H);
    padded_image from_yv12("BGR4", W, H);
    ASSERT_TRUE(run_pipe(*state, from_i420, i420, params, result));
    ASSERT_TRUE(run_pipe(*state, from_yv12, yv12, params, result));
    EXPECT_EQ(from_i420.compact(), from_yv12.compact());
}

// --- the passes on their own ---------------------------------------------

TEST(adjustment_passes, brightness_and_contrast_clamps)
{
    // Both functions divide by 256 after clamping, but their lower limits differ. 300 is held at
    // 255 for both; -5 becomes 0 for brightness and stays -5/256 for contrast; -100 is held at -64
    // for contrast, which gives -0.25.
    const struct {
        int32_t value;
        float brightness, contrast;
    } cases[] = {{300, 255.0f / 256, 255.0f / 256}, {-5, 0.0f, -5.0f / 256}, {-100, 0.0f, -0.25f},
                 {-64, 0.0f, -0.25f},               {0, 0.0f, 0.0f},          {128, 0.5f, 0.5f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(img_pipe::passes::clamped_brightness(c.value), c.brightness) << c.value;
        EXPECT_FLOAT_EQ(img_pipe::passes::clamped_contrast(c.value), c.contrast) << c.value;
    }
}

TEST(adjustment_passes, tone_mapping_rules)
{
    // Planar YUV: only the luma plane changes.
    {
        auto state = make_state();
        padded_image image("I420", W, H);
        image.fill(41);
        // The planes are saved before the call because the pass works in place.
        const bytes u = image.plane(1);
        const bytes v = image.plane(2);
        const bytes y = image.plane(0);
        img_pipe::transform_pipe_params params;
        params.tonemap_enable = 1;
        params.tonemap_auto = 0;
        img_pipe::transform_result result;
        img_pipe::passes::apply_tonemapping(*state, image.desc(), params, result);
        EXPECT_NE(image.plane(0), y);
        EXPECT_EQ(image.plane(1), u);
        EXPECT_EQ(image.plane(2), v);
        EXPECT_EQ(result.tonemap_updated, 0) << "manual mode reports nothing";
    }
    // Manual with exactly one of m and scale zero: nothing happens.
    {
        auto state = make_state();
        padded_image image("Y800", W, H);
        image.fill(42);
        const bytes before = image.compact();
        img_pipe::transform_pipe_params params;
        params.tonemap_enable = 1;
        params.tonemap_auto = 0;
        // Slots 1 and 2 must be zero together or non-zero together to have a defined meaning here;
        // this mixed pair has to leave the image alone.
        params.tonemap_internal_state[1] = 0.0f; // m
        params.tonemap_internal_state[2] = 2.0f; // scale
        img_pipe::transform_result result;
        img_pipe::passes::apply_tonemapping(*state, image.desc(), params, result);
        EXPECT_EQ(image.compact(), before);
    }
    // Automatic on a flat frame: no factors, no change, yet the result is
    // filled and marked.
    {
        auto state = make_state();
        padded_image image("Y800", W, H);
        // A single grey level has no spread from which a tone curve could be derived.
        image.set(bytes(W * H, 90));
        img_pipe::transform_pipe_params params;
        params.tonemap_enable = 1;
        params.tonemap_intensity = 0.5f;
        img_pipe::transform_result result;
        img_pipe::passes::apply_tonemapping(*state, image.desc(), params, result);
        EXPECT_EQ(image.compact(), bytes(W * H, 90));
        EXPECT_EQ(result.tonemap_updated, 1);
        EXPECT_EQ(result.tonemap_enable, 1);
        EXPECT_EQ(result.tonemap_auto, 1);
        EXPECT_FLOAT_EQ(result.tonemap_intensity, 0.5f);
        // Slot 2 is the scale, as labelled in the manual case above, and zero reports that no
        // factors were found. The result is still marked as updated, so a reader must look at this
        // value too.
        EXPECT_FLOAT_EQ(result.tonemap_internal_state[2], 0.0f);
    }
}

TEST(adjustment_passes, raw_white_balance_only_for_bayer)
{
    img_pipe::transform_pipe_params params;
    params.wb_enable = 1;
    params.wb_gains[0] = 2.0f;
    // Both formats hold one byte per pixel here, so the same 32 bytes suit either. Just the format
    // code decides whether the gains apply.
    for (const char* f : {"RAW1", "RGGB"}) {
        auto state = make_state();
        padded_image image(f, 8, 4);
        image.set(bytes(32, 50));
        img_pipe::passes::apply_by_whitebalance_params(*state, image.desc(), params);
        const bytes out = image.compact();
        // Gain 0 acts on the first pixel of RGGB, its red site, so 50 x 2 = 100. The green pixel
        // beside it has a default gain and stays at 50.
        EXPECT_EQ(out[0], std::string(f) == "RGGB" ? 100 : 50) << f;
        EXPECT_EQ(out[1], 50) << f;
    }
    // Gains beyond 4 are used as 4 (8-bit factor 255).
    params.wb_gains[0] = 100.0f;
    auto state = make_state();
    padded_image image("RGGB", 8, 4);
    image.set(bytes(32, 10));
    img_pipe::passes::apply_by_whitebalance_params(*state, image.desc(), params);
    // Factors count in 64ths, so a gain of 4 would be 256 and not fit in 8 bits; 255 is used
    // instead. 10 x 255 / 64 is 39.8, cut to 39.
    EXPECT_EQ(image.compact()[0], 10 * 255 / 64);
}

TEST(adjustment_passes, green_smoothing_below_four_by_four_copies)
{
    bytes src(3 * 3);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 20);
    // The destination starts at zero while most source bytes do not, so equality shows that the
    // pass really wrote the copy.
    bytes dst(src.size(), 0);
    img_pipe::passes::transform_by_green_smooth(
        1, img::make_img_descriptor(fcc("RGGB"), 3, 3, 9, dst.data()),
        img::make_img_descriptor(fcc("RGGB"), 3, 3, 9, src.data()));
    EXPECT_EQ(dst, src);
}

} // namespace

namespace {

TEST(adjustment_passes, green_smoothing_equal_at_every_cpu_level)
{
    // The pass asks the SSE kernel first where the level allows it; every
    // level must give the portable kernel's bytes.
    const uint32_t levels[] = {img_pipe::cpu_generic, img_pipe::cpu_generic | img_pipe::cpu_ssse3 | img_pipe::cpu_sse41,
                               0xFFFFFFFFu};
    struct shape {
        const char* fourcc;
        int32_t w, h, bytes_per_sample;
    };
    // 4x4 is the smallest size the pass filters. Widths such as 13, 17 and 33 are not multiples of
    // a vector's sample count and leave a remainder at the row end, while 64 leaves none.
    const shape shapes[] = {{"RGGB", 4, 4, 1}, {"GBRG", 13, 7, 1}, {"BA81", 64, 5, 1},
                            {"RG16", 4, 4, 2}, {"GB16", 17, 6, 2}, {"BG16", 33, 4, 2}};
    std::mt19937 rng(61);
    for (const shape& s : shapes) {
        const int32_t pitch = s.w * s.bytes_per_sample;
        bytes src(static_cast<std::size_t>(pitch) * s.h);
        for (auto& b : src)
            b = static_cast<uint8_t>(rng());
        const auto src_desc = img::make_img_descriptor(fcc(s.fourcc), s.w, s.h, pitch, src.data());
        bytes expected(src.size(), 0);
        // The lookup goes by the keys of destination and source, in that order. The portable
        // kernel is then called directly, without the pass, so the reference does not depend on a
        // CPU level.
        const auto portable = img_pipe::generic_bayer_inplace_lookup(
            img_pipe::key_of(img::make_img_descriptor(fcc(s.fourcc), s.w, s.h, pitch, expected.data())),
            img_pipe::key_of(src_desc));
        ASSERT_NE(portable, nullptr) << s.fourcc;
        portable(img::make_img_descriptor(fcc(s.fourcc), s.w, s.h, pitch, expected.data()), src_desc);
        // Guards the comparison below: if the kernel left this image unchanged, a pass that merely
        // copied would also match.
        ASSERT_NE(expected, src) << s.fourcc;
        for (const uint32_t level : levels) {
            // The size is exact, so a vector store that runs past the last row hits the guard page
            // instead of going unnoticed.
            guarded_buffer out(src.size());
            // Starts from the same zeros as the reference, so a byte the pass skips shows up
            // wherever the reference is not zero.
            std::memset(out.data(), 0, src.size());
            img_pipe::passes::transform_by_green_smooth(
                level, img::make_img_descriptor(fcc(s.fourcc), s.w, s.h, pitch, out.data()), src_desc);
            EXPECT_EQ(bytes(out.data(), out.data() + src.size()), expected) << s.fourcc << " level " << level;
        }
    }
}

} // namespace
