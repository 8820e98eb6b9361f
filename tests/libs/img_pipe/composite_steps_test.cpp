// The Bayer, PWL and polarization composite steps through transform_pipe:
// every conversion row of theirs end to end on guarded, padded buffers with
// default and with all adjustments, the in-place Bayer steps, and the
// paths each step must take.
#include "generic_kernel_test_support.h"

#include "guarded_buffer.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/plan_tables.h"
#include "img_pipe/transform_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using img_pipe_test::fcc;
using img_pipe_test::fourcc_text;
using orv_test::guarded_buffer;

// The value has two jobs. padding_intact() expects it after the rows, and new images carry it in
// their pixels by default, so the end-to-end test takes any other byte in a destination as proof
// that something was written.
constexpr uint8_t canary = 0xA5;
// An odd count, so the pitch is never equal to the row width: a 64-pixel row at 32 bits per pixel
// is 256 bytes with a pitch of 259. A kernel that steps by width instead of pitch lands in the
// wrong place.
constexpr int32_t padding = 3;

// An image whose planes follow each other with `padding` canary bytes after
// every row but the very last, which ends at the guard page.
class padded {
public:
    // Lays the planes out first and allocates afterwards, because the buffer size is only known
    // once each plane's pitch and row count have been added up.
    padded(uint32_t fourcc, int32_t w, int32_t h, uint8_t fill_value = canary)
    {
        const img::fourcc_format_info info = img::get_fourcc_format_info(fourcc);
        // The upper limit matches the four entries of shapes_; a format that reports no planes is
        // still laid out as one.
        const int planes = std::max(1, std::min(info.plane_count, 4));
        int64_t offset = 0;
        for (int i = 0; i < planes; ++i) {
            shape& s = shapes_[i];
            if (info.plane_count < 2) {
                // Multiplying before dividing keeps packed formats exact: 64 pixels at 12 bits are
                // 768 bits, or 96 bytes.
                s.row_bytes = int64_t{w} * info.bits_per_pixel / 8;
                s.rows = h;
            } else {
                // hdiv and vdiv are the plane's subsampling. With 8 bits and an hdiv of 2, a
                // 64-pixel image has 64 * 8 / 2 / 8 = 32 bytes per row.
                s.row_bytes = int64_t{w} * info.planes[i].bits / info.planes[i].hdiv / 8;
                s.rows = h / info.planes[i].vdiv;
            }
            s.pitch = s.row_bytes + padding;
            s.offset = offset;
            offset += s.pitch * s.rows;
        }
        planes_ = planes;
        // The loop counted padding after every row, the very last included. Taking it off once
        // makes that row end exactly at the buffer's end, so one byte of overrun leaves the
        // buffer.
        buffer_ = std::make_unique<guarded_buffer>(static_cast<std::size_t>(offset - padding), canary);
        desc_.fourcc = fourcc;
        desc_.width = w;
        desc_.height = h;
        desc_.size = static_cast<int32_t>(offset - padding);
        for (int i = 0; i < planes; ++i)
            desc_.planes[i] = {buffer_->data() + shapes_[i].offset, static_cast<int32_t>(shapes_[i].pitch)};
        // Only pixel bytes get fill_value. The padding keeps the canary the buffer was created
        // with, whatever fill the caller chose.
        fill_rows([&](uint8_t& b) { b = fill_value; });
    }

    // Fills the pixels from a linear congruential generator with wrapping 32-bit arithmetic. The
    // same seed and layout give the same bytes, so failures repeat. The padding is left alone,
    // which keeps padding_intact() valid afterwards.
    void randomize(uint32_t seed)
    {
        uint32_t x = seed * 2654435761u + 7;
        fill_rows([&](uint8_t& b) {
            x = x * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after very
            // short periods.
            b = static_cast<uint8_t>(x >> 24);
        });
    }

    // Looks for writes between the rows, which the guard page cannot catch because those bytes
    // belong to the buffer.
    bool padding_intact() const
    {
        for (int i = 0; i < planes_; ++i)
            for (int64_t r = 0; r < shapes_[i].rows; ++r) {
                // The last row of the last plane has no padding in the buffer. The inner loop is
                // made empty for it, as reading up to the pitch would run past the end.
                const bool last = i == planes_ - 1 && r == shapes_[i].rows - 1;
                for (int64_t c = shapes_[i].row_bytes; c < (last ? shapes_[i].row_bytes : shapes_[i].pitch); ++c)
                    if (buffer_->data()[shapes_[i].offset + r * shapes_[i].pitch + c] != canary)
                        return false;
            }
        return true;
    }

    // Returns the pixel bytes without padding, plane by plane and row by row. Images of different
    // formats can therefore be compared as long as their rows hold the same bytes, as the tests do
    // with "RAW2" against "BA16".
    std::vector<uint8_t> rows() const
    {
        std::vector<uint8_t> out;
        // fill_rows is not const because other callers write through it; this lambda only reads,
        // so dropping const changes nothing in the image.
        const_cast<padded*>(this)->fill_rows([&](uint8_t& b) { out.push_back(b); });
        return out;
    }

    // Handed out as mutable so that tests can set flags or pass the image as a destination. The
    // plane pointers lead into buffer_, so a copy of the descriptor must not outlive this object.
    img::img_descriptor& desc() { return desc_; }

private:
    struct shape {
        int64_t row_bytes = 0, rows = 0, pitch = 0, offset = 0;
    };
    // Calls fn with a reference to each pixel byte in plane, row, column order. randomize() and
    // rows() both rely on that order staying fixed.
    template <typename Fn>
    void fill_rows(Fn fn)
    {
        for (int i = 0; i < planes_; ++i)
            for (int64_t r = 0; r < shapes_[i].rows; ++r)
                for (int64_t c = 0; c < shapes_[i].row_bytes; ++c)
                    fn(buffer_->data()[shapes_[i].offset + r * shapes_[i].pitch + c]);
    }

    std::unique_ptr<guarded_buffer> buffer_;
    shape shapes_[4]{};
    int planes_ = 1;
    img::img_descriptor desc_{};
};

// Tests that must not inherit plans or tone mapping history from an earlier run call this for each
// run instead of sharing a state.
std::unique_ptr<img_pipe::transform_state> make_state()
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = 4;
    return img_pipe::create_transform_state(params);
}

// The base for every parameter set here. The reference state selects its kernels from these values
// too, so a change to cpu_level_mask moves the pipe's output and the hand-made expectation
// together.
img_pipe::transform_pipe_params defaults()
{
    img_pipe::transform_pipe_params p;
    p.copy_if_no_plan = 0;
    p.cpu_level_mask = 1;
    return p;
}

// Switches every adjustment on at once, some with large values: a blue gain of 5 is above the 4 at
// which the 8-bit white-balance factor already reaches 255. Tests using this set check success,
// padding and that output appears, not exact pixels.
img_pipe::transform_pipe_params everything()
{
    img_pipe::transform_pipe_params p = defaults();
    p.wb_enable = 1;
    p.wb_gains[0] = 1.5f;
    p.wb_gains[2] = 5.0f;
    p.tonemap_enable = 1;
    p.gamma = 2.2f;
    p.sharpness = 3;
    p.denoise = 2;
    p.hue = 0.1f;
    p.saturation = 1.3f;
    p.brightness = 10;
    p.contrast = 5;
    p.color_matrix_enable = 1;
    p.bayer_green_smoothing = 1;
    p.pwl_level_db = 150.0f;
    return p;
}

// The numbers are positions in conversion_plan_table(), so inserting or moving a row there means
// updating these ranges, and the polarization limit of 81 in the test below.
bool is_step_row(std::size_t row)
{
    return (row >= 10 && row <= 51) || row == 57 || row == 58 || (row >= 64 && row <= 90);
}

TEST(composite_steps, every_bayer_pwl_and_polarization_row_runs_end_to_end)
{
    const auto table = img_pipe::conversion_plan_table();
    // Row 90 is the highest one is_step_row() selects, so the table needs at least 91 entries for
    // the whole selection to be run.
    ASSERT_GE(table.size(), 91u);
    // Counts source and destination pairs, not runs; each pair runs twice, once per parameter set.
    int pairs = 0;
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (!is_step_row(row))
            continue;
        const img_pipe::transform_plan_entry& entry = table[row];
        for (uint32_t src_fourcc : entry.src_fourccs) {
            // A zero code ends the list when the array is not full; the destination list works the
            // same way.
            if (src_fourcc == 0)
                break;
            for (uint32_t dst_fourcc : entry.dst_fourccs) {
                if (dst_fourcc == 0)
                    break;
                // Polarization products are half the mosaic's size; raw outputs are the mosaic.
                const bool polarization = row >= 81 && dst_fourcc != fcc("RAW1") && dst_fourcc != fcc("RAW2");
                const int32_t w = 64;
                const int32_t h = 16;
                // A polarization product has one pixel per 2x2 cell, so 64x16 becomes 32x8.
                const int32_t dw = polarization ? w / 2 : w;
                const int32_t dh = polarization ? h / 2 : h;
                const std::string what = "row " + std::to_string(row) + " " + fourcc_text(src_fourcc) + " -> " +
                                         fourcc_text(dst_fourcc);
                for (const auto& params : {defaults(), everything()}) {
                    // A fresh state per run, so that nothing planned or smoothed for the previous
                    // pair or parameter set can influence this one.
                    auto state = make_state();
                    padded src(src_fourcc, w, h);
                    // Row and pair count only grow together, so each pair gets its own seed, while
                    // both parameter sets of a pair see the same picture.
                    src.randomize(static_cast<uint32_t>(row * 31 + pairs));
                    // Asks the pipe to leave the source untouched. It has to be set before the
                    // call, and the copy in `before` is what the claim is checked against.
                    src.desc().stripe_flags |= img::stripe_preserve_source;
                    const std::vector<uint8_t> before = src.rows();
                    padded dst(dst_fourcc, dw, dh);
                    img_pipe::transform_result result;
                    // EXPECT rather than ASSERT, so one failing pair does not hide the results of
                    // the pairs after it.
                    EXPECT_TRUE(img_pipe::transform_pipe(*state, dst.desc(), src.desc(), params, result)) << what;
                    EXPECT_TRUE(dst.padding_intact()) << what;
                    EXPECT_TRUE(src.padding_intact()) << what;
                    EXPECT_EQ(src.rows(), before) << what << ": a preserved source was changed";
                    const std::vector<uint8_t> out = dst.rows();
                    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](uint8_t b) { return b != canary; }))
                        << what << ": nothing written";
                }
                ++pairs;
            }
        }
    }
    // Guards against a pass without work: if the table's lists were empty, the loops above would
    // check nothing.
    EXPECT_GT(pairs, 200);
}

TEST(composite_steps, inplace_bayer_rows_run_and_white_balance_alone_does_not_demosaic)
{
    for (const char* format : {"GRBG", "RGGB", "BG16", "RG10", "GRAp", "BGCp", "RGDP"}) {
        const int32_t w = 64;
        const int32_t h = 16;
        img_pipe::transform_result result;
        // Neutral white balance alone: the raw data stays as it is (no demosaic round trip).
        {
            // The overload with a single descriptor works in place, so the image is source and
            // destination at once and a copy has to be taken beforehand.
            auto state = make_state();
            padded img(fcc(format), w, h);
            img.randomize(3);
            const std::vector<uint8_t> before = img.rows();
            img_pipe::transform_pipe_params p = defaults();
            p.wb_enable = 1;
            ASSERT_TRUE(img_pipe::transform_pipe(*state, img.desc(), p, result)) << format;
            // Byte equality is required of these two formats only; for the others this block
            // checks success and padding.
            if (std::string(format) == "GRBG" || std::string(format) == "BG16") {
                EXPECT_EQ(img.rows(), before) << format;
            }
            EXPECT_TRUE(img.padding_intact()) << format;
        }
        // A hue change demosaics, adjusts and re-mosaics.
        {
            auto state = make_state();
            padded img(fcc(format), w, h);
            img.randomize(3);
            const std::vector<uint8_t> before = img.rows();
            img_pipe::transform_pipe_params p = defaults();
            p.hue = 0.1f;
            ASSERT_TRUE(img_pipe::transform_pipe(*state, img.desc(), p, result)) << format;
            // The counterpart to the block above: with the same seed, a hue change must alter the
            // data, so an in-place call that did nothing would fail here.
            EXPECT_NE(img.rows(), before) << format;
            EXPECT_TRUE(img.padding_intact()) << format;
        }
        {
            auto state = make_state();
            padded img(fcc(format), w, h);
            img.randomize(4);
            ASSERT_TRUE(img_pipe::transform_pipe(*state, img.desc(), everything(), result)) << format;
            EXPECT_TRUE(img.padding_intact()) << format;
        }
    }
}

// The expected output of a pair computed by hand from the dispatch functions.
struct reference {
    std::unique_ptr<img_pipe::transform_state> state = make_state();
    // The tests call the dispatch functions directly on this state without planning through
    // transform_pipe, so the kernels are selected here first.
    reference()
    {
        img_pipe::transform_pipe_params p = defaults();
        state->select_kernels(p);
    }
};

TEST(composite_steps, rggb_to_bgr4_takes_the_edge_path_unless_asked_otherwise)
{
    const int32_t w = 32;
    const int32_t h = 8;
    padded src(fcc("RGGB"), w, h);
    src.randomize(9);
    reference ref;
    padded edge(fcc("BGR4"), w, h);
    img_pipe::functions::transform_by_edge_to_dst(*ref.state, edge.desc(), src.desc(), img_pipe::transform_params{});
    padded matrix(fcc("BGR4"), w, h);
    img_pipe::functions::transform_by_matrix_to_dst(*ref.state, matrix.desc(), src.desc(),
                                                    img_pipe::transform_params{});
    // If both paths gave the same picture, the comparisons below could not tell which one the pipe
    // took.
    ASSERT_NE(edge.rows(), matrix.rows());

    img_pipe::transform_result result;
    // One state serves all the calls in this test, so a change of parameters alone has to switch
    // the path, with formats and sizes unchanged.
    auto state = make_state();
    padded out(fcc("BGR4"), w, h);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, out.desc(), src.desc(), defaults(), result));
    EXPECT_EQ(out.rows(), edge.rows());

    img_pipe::transform_pipe_params forced = defaults();
    forced.force_color_path = 1;
    ASSERT_TRUE(img_pipe::transform_pipe(*state, out.desc(), src.desc(), forced, result));
    EXPECT_EQ(out.rows(), matrix.rows());

    // Gamma goes through "YU8p": the matrix output, converted via YU8p, gamma
    // applied there; the YUV made for the way back to RGB.
    img_pipe::transform_pipe_params gamma = defaults();
    gamma.gamma = 2.2f;
    ASSERT_TRUE(img_pipe::transform_pipe(*state, out.desc(), src.desc(), gamma, result));
    padded yuv(fcc("YU8p"), w, h);
    img_pipe::transform_params on_the_way_to_rgb;
    // With this flag the YUV is made with the inverse of the equation that turns it back into RGB.
    // For 8 bits that centres chroma on 128, where the published table gives 127.5; leaving it out
    // would make the reference differ from the pipe.
    on_the_way_to_rgb.yuv_for_rgb = 1;
    img_pipe::functions::transform_by_matrix_to_dst(*ref.state, yuv.desc(), src.desc(), on_the_way_to_rgb);
    // The table is applied in place and has to come before the conversion to "BGR4", since the
    // pipe applies gamma to the YUV picture.
    img_pipe::functions::apply_lut(*ref.state, yuv.desc(), img_pipe::get_lut_context(*ref.state, 2.2f));
    padded via(fcc("BGR4"), w, h);
    ASSERT_TRUE(img_pipe::functions::transform_image(*ref.state, via.desc(), yuv.desc()));
    EXPECT_EQ(out.rows(), via.rows());

    // "I420" has no edge conversion: the matrix path, direct.
    padded i420(fcc("I420"), w, h);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, i420.desc(), src.desc(), defaults(), result));
    padded i420_ref(fcc("I420"), w, h);
    img_pipe::functions::transform_by_matrix_to_dst(*ref.state, i420_ref.desc(), src.desc(),
                                                    img_pipe::transform_params{});
    EXPECT_EQ(i420.rows(), i420_ref.rows());
}

TEST(composite_steps, raw_and_mono_outputs)
{
    const int32_t w = 32;
    const int32_t h = 8;
    reference ref;
    img_pipe::transform_result result;
    auto state = make_state();

    // "BA10" to "RAW2" with white balance: unpacked GRBG samples, balanced.
    padded ba10(fcc("BA10"), w, h);
    ba10.randomize(5);
    img_pipe::transform_pipe_params wb = defaults();
    wb.wb_enable = 1;
    // Index 0 is red and index 2 is blue; the two greens, 1 and 3, keep their default gains.
    wb.wb_gains[0] = 2.0f;
    wb.wb_gains[2] = 0.5f;
    padded raw2(fcc("RAW2"), w, h);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, raw2.desc(), ba10.desc(), wb, result));
    // The reference is held as "BA16" and not "RAW2" because the white balance needs to know which
    // colour each sample has. Both have the same row bytes, so rows() can compare them.
    padded expected(fcc("BA16"), w, h);
    ASSERT_TRUE(img_pipe::functions::transform_image(*ref.state, expected.desc(), ba10.desc()));
    padded unbalanced(fcc("BA16"), w, h);
    ASSERT_TRUE(img_pipe::functions::transform_image(*ref.state, unbalanced.desc(), ba10.desc()));
    img_pipe::functions::whitebalance_settings settings;
    settings.wb_enable = 1;
    settings.wb_gains[0] = 2.0f;
    settings.wb_gains[2] = 0.5f;
    img_pipe::functions::apply_bayer_whitebalance(*ref.state, expected.desc(), settings);
    // Shows that the gains changed this picture. Otherwise the next check would also pass if the
    // pipe skipped the white balance.
    ASSERT_NE(expected.rows(), unbalanced.rows());
    EXPECT_EQ(raw2.rows(), expected.rows());

    // "RG16" to "Y16 " reads the source directly; "RGCp" unpacks first.
    padded rg16(fcc("RG16"), w, h);
    rg16.randomize(6);
    padded y16(fcc("Y16 "), w, h);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, y16.desc(), rg16.desc(), defaults(), result));
    padded y16_ref(fcc("Y16 "), w, h);
    img_pipe::functions::transform_by_matrix_to_dst(*ref.state, y16_ref.desc(), rg16.desc(),
                                                    img_pipe::transform_params{});
    EXPECT_EQ(y16.rows(), y16_ref.rows());
    padded rgcp(fcc("RGCp"), w, h);
    rgcp.randomize(7);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, y16.desc(), rgcp.desc(), defaults(), result));
    padded unpacked(fcc("RG16"), w, h);
    ASSERT_TRUE(img_pipe::functions::transform_image(*ref.state, unpacked.desc(), rgcp.desc()));
    // Overwrites the earlier reference. y16 likewise still held the "RG16" result, so a call that
    // wrote nothing would leave the wrong picture there and fail.
    img_pipe::functions::transform_by_matrix_to_dst(*ref.state, y16_ref.desc(), unpacked.desc(),
                                                    img_pipe::transform_params{});
    EXPECT_EQ(y16.rows(), y16_ref.rows());

    // A raw 8-bit output is the source, balanced when asked; "RAW1" is never balanced as "RAW1".
    padded rggb(fcc("RGGB"), w, h);
    rggb.randomize(8);
    padded raw1(fcc("RAW1"), w, h);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, raw1.desc(), rggb.desc(), defaults(), result));
    EXPECT_EQ(raw1.rows(), rggb.rows());
}

TEST(composite_steps, polarization_outputs)
{
    img_pipe::transform_result result;
    auto state = make_state();
    reference ref;
    // The cell example through the step.
    padded cell(fcc("P180"), 2, 2, 0);
    // Row 1, column 1 of the cell: the pitch is 2 + 3 = 5, so this is byte 6. The other three
    // samples stay 0 from the fill value, and the third output byte, 100, is half of this 200.
    cell.desc().planes[0].data[cell.desc().planes[0].pitch + 1] = 200; // I0
    padded adi(fcc("ADI1"), 1, 1);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, adi.desc(), cell.desc(), defaults(), result));
    EXPECT_EQ(adi.rows(), (std::vector<uint8_t>{128, 179, 100, 0}));

    // "P180" to "BGR4": mode -1 and mode 0 give the same picture (plane 2, the intensity).
    padded p180(fcc("P180"), 32, 8);
    p180.randomize(11);
    std::vector<std::vector<uint8_t>> pictures;
    for (int mode : {-1, 0, 1}) {
        padded out(fcc("BGR4"), 16, 4);
        img_pipe::transform_pipe_params p = defaults();
        p.polarization_mode = mode;
        ASSERT_TRUE(img_pipe::transform_pipe(*state, out.desc(), p180.desc(), p, result));
        pictures.push_back(out.rows());
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    // Mode 1 has to differ, or the equality above could simply mean that the mode never reaches
    // the step.
    EXPECT_NE(pictures[1], pictures[2]);

    // "P1Cp" to "RAW2" unpacks; "P116" to "RAW2" is a byte copy of the smaller size.
    padded p1cp(fcc("P1Cp"), 16, 4);
    p1cp.randomize(12);
    padded raw2(fcc("RAW2"), 16, 4);
    ASSERT_TRUE(img_pipe::transform_pipe(*state, raw2.desc(), p1cp.desc(), defaults(), result));
    padded unpacked(fcc("Y16 "), 16, 4);
    // Copies only the descriptor, so both names refer to the same packed bytes. Read as "Y12p",
    // they are unpacked as plain mono samples, which gives the reference without any polarization
    // step.
    img::img_descriptor as_y12p = p1cp.desc();
    as_y12p.fourcc = fcc("Y12p");
    ASSERT_TRUE(img_pipe::functions::transform_image(*ref.state, unpacked.desc(), as_y12p));
    EXPECT_EQ(raw2.rows(), unpacked.rows());

    // 4 x 5 samples of two bytes are 40 bytes, and the 4 x 3 destination takes 24. The values 1 to
    // 40 are all different and none is the canary, so a shifted or short copy shows up.
    guarded_buffer p116(40);
    for (std::size_t i = 0; i < p116.size(); ++i)
        p116.data()[i] = static_cast<uint8_t>(i + 1);
    guarded_buffer small(24, canary);
    const img::img_descriptor p116_desc = img_pipe_test::image("P116", 4, 5, p116.data());
    img::img_descriptor small_desc = img_pipe_test::image("RAW2", 4, 3, small.data());
    ASSERT_TRUE(img_pipe::transform_pipe(*state, small_desc, p116_desc, defaults(), result));
    EXPECT_EQ(std::vector<uint8_t>(small.bytes().begin(), small.bytes().end()),
              std::vector<uint8_t>(p116.data(), p116.data() + 24));
}

TEST(composite_steps, colour_polarization_mode_7_marks_the_image_with_a_box)
{
    img_pipe::transform_result result;
    auto state = make_state();
    const int32_t dw = 800;
    const int32_t dh = 30;
    // Twice the output size each way, 1600x60, because each output pixel comes from a 2x2 cell.
    padded src(fcc("P280"), 2 * dw, 2 * dh);
    src.randomize(13);
    // The fill 0x33 stands for older content, and is neither the opaque black background nor the
    // box colour, so leftovers can be recognized.
    padded dst(fcc("BGR4"), dw, dh, 0x33);
    img_pipe::transform_pipe_params p = defaults();
    p.polarization_mode = 7;
    ASSERT_TRUE(img_pipe::transform_pipe(*state, dst.desc(), src.desc(), p, result));
    // The box: 30 * (8 * 3 + 1) + 1 = 751 by 26 pixels, centred, on opaque
    // black: no byte of the buffer's older content is left in the frame.
    const int32_t left = (dw - 751) / 2;
    const int32_t top = (dh - 26) / 2;
    // The bounds start inverted so that the first box pixel sets all four. If no box is drawn, the
    // maxima stay at -1 and the checks below fail.
    int32_t min_x = dw, max_x = -1, min_y = dh, max_y = -1;
    for (int32_t y = 0; y < dh; ++y)
        for (int32_t x = 0; x < dw; ++x) {
            const uint8_t* px = dst.desc().planes[0].data + y * dst.desc().planes[0].pitch + x * 4;
            ASSERT_FALSE(px[0] == 0x33 && px[1] == 0x33 && px[2] == 0x33 && px[3] == 0x33) << x << ", " << y;
            // Anything but opaque black belongs to the box. Black pixels inside it do no harm, as
            // only the outer limits are collected.
            if (px[0] != 0 || px[1] != 0 || px[2] != 0 || px[3] != 255) {
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
        }
    EXPECT_EQ(min_x, left);
    EXPECT_EQ(max_x, left + 750);
    EXPECT_EQ(min_y, top);
    EXPECT_EQ(max_y, top + 25);
    // Box colour 0xFF0000FF (red in the lowest byte): B 0, G 0, R 255, A 255 at its corner.
    const uint8_t* corner = dst.desc().planes[0].data + top * dst.desc().planes[0].pitch + left * 4;
    EXPECT_EQ(std::vector<uint8_t>(corner, corner + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_TRUE(dst.padding_intact());
}

TEST(composite_steps, pwl_to_bgr4_with_and_without_tone_mapping)
{
    img_pipe::transform_result result;
    const int32_t w = 32;
    const int32_t h = 8;
    padded src(fcc("PWL2"), w, h);
    src.randomize(14);
    // Without tone mapping the level is clamped to 120 dB: 150 gives what 120 gives.
    std::vector<std::vector<uint8_t>> outs;
    for (float level : {150.0f, 120.0f, 0.0f}) {
        auto state = make_state();
        padded out(fcc("BGR4"), w, h);
        img_pipe::transform_pipe_params p = defaults();
        p.pwl_level_db = level;
        ASSERT_TRUE(img_pipe::transform_pipe(*state, out.desc(), src.desc(), p, result));
        outs.push_back(out.rows());
    }
    EXPECT_EQ(outs[0], outs[1]);
    // A level of 0 must look different from 120, which shows that the level is used at all and
    // that the equality above comes from the clamp.
    EXPECT_NE(outs[1], outs[2]);

    // With tone mapping: decode to float, tone map, 8 bits at level 0 (the set level is not used).
    std::vector<std::vector<uint8_t>> mapped;
    for (float level : {0.0f, 60.0f}) {
        // Tone mapping keeps smoothing state between frames, so each level gets a new state; with
        // a shared one, the second picture could depend on the first.
        auto state = make_state();
        padded out(fcc("BGR4"), w, h);
        img_pipe::transform_pipe_params p = defaults();
        p.tonemap_enable = 1;
        p.pwl_level_db = level;
        // `result` outlives the iteration. Without this reset, a tonemap_updated of 1 from the
        // first level would satisfy the check for the second.
        result = {};
        ASSERT_TRUE(img_pipe::transform_pipe(*state, out.desc(), src.desc(), p, result));
        EXPECT_EQ(result.tonemap_updated, 1);
        mapped.push_back(out.rows());
    }
    EXPECT_EQ(mapped[0], mapped[1]);
}

TEST(transform_state, planning_restarts_the_tone_mapping_smoothing)
{
    auto state = make_state();
    state->reset_tonemap_state(); // no tables yet: nothing to do
    // Set by hand to stand for a state that has already tone mapped a frame, so no picture has to
    // be processed.
    state->lut().tonemap.initialized = 1;
    // The destination key comes first and the source key second, the same order as the images in
    // transform_pipe.
    ASSERT_TRUE(state->plan_for_keys(img_pipe_test::key("BGR4", 32, 8), img_pipe_test::key("RGGB", 32, 8)));
    EXPECT_EQ(state->lut().tonemap.initialized, 0);
    // The first plan cleared the flag, so it is set again; otherwise the last check would pass
    // even if in-place planning left it alone.
    state->lut().tonemap.initialized = 1;
    ASSERT_TRUE(state->plan_inplace_for_key(img_pipe_test::key("RGGB", 32, 8)));
    EXPECT_EQ(state->lut().tonemap.initialized, 0);
}

} // namespace
