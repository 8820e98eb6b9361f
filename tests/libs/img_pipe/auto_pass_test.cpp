// The automatic functions: the frame gate, the brightness law with highlight
// reduction and the PWM iris controller, the pass's order of work, and a
// closed-loop focus search on a simulated lens.
#include "img_pipe/auto_pass.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using img_pipe_test::fcc;

struct state_deleter {
    void operator()(auto_alg::auto_state* s) const noexcept { auto_alg::destroy_auto_state(s); }
};
using state_ptr = std::unique_ptr<auto_alg::auto_state, state_deleter>;

state_ptr make_auto_state()
{
    return state_ptr(auto_alg::create_auto_state({2, 5, 100000}));
}

struct test_image {
    std::vector<uint8_t> pixels;
    img::img_descriptor desc;
    test_image(const char* fourcc, int32_t w, int32_t h, int32_t bytes_per_pixel, uint8_t fill)
        : pixels(static_cast<std::size_t>(w) * h * bytes_per_pixel, fill),
          desc(img::make_img_descriptor(fcc(fourcc), w, h, w * h * bytes_per_pixel, pixels.data()))
    {
    }
};

constexpr uint64_t ms = 1000000;

TEST(auto_state, created_with_its_initial_values)
{
    const state_ptr s = make_auto_state();
    EXPECT_FLOAT_EQ(s->iris_controller.kp, 0.4f);
    EXPECT_FLOAT_EQ(s->iris_controller.ki, 2.0f);
    EXPECT_FLOAT_EQ(s->iris_controller.integral_limit, 4000.0f);
    EXPECT_EQ(s->min_frame_gap, 2);
    EXPECT_EQ(s->frame_gap_limit, 5);
    EXPECT_EQ(s->min_time_gap, 100000u);
    EXPECT_EQ(s->highlight_factor, 128);
    EXPECT_EQ(s->highlight_work, 128);
    EXPECT_FALSE(auto_alg::focus_running(s->focus));
    EXPECT_EQ(s->samples.count, 0);
    auto_alg::destroy_auto_state(nullptr);
}

TEST(frame_gate, which_frames_are_worked)
{
    const struct {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> frames; // id, time
        std::vector<bool> worked;
    } cases[] = {
        {"every_other_frame", {{10, 1 * ms}, {11, 2 * ms}, {12, 3 * ms}, {13, 4 * ms}}, {true, false, true, false}},
        {"same_id_again", {{10, 1 * ms}, {10, 1 * ms}}, {true, true}},
        {"time_goes_back", {{10, 5 * ms}, {11, 4 * ms}}, {true, true}},
        {"id_goes_back", {{10, 1 * ms}, {9, 2 * ms}}, {true, true}},
        // Gap 2 but only 50 us later: held back until the gap exceeds 5.
        {"too_soon", {{10, 1000}, {12, 51000}, {15, 52000}, {16, 53000}}, {true, false, false, true}},
    };
    for (const auto& c : cases) {
        const state_ptr s = make_auto_state();
        for (std::size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(auto_alg::frame_gate(*s, c.frames[i].first, c.frames[i].second), c.worked[i])
                << c.name << " frame " << i;
    }
}

auto_alg::gain_block gain(bool on, float value, float min = 0.0f, float max = 24.0f)
{
    return {static_cast<uint8_t>(on), min, max, value, 6.0f};
}
auto_alg::exposure_block exposure(bool on, int32_t value, int32_t min = 100, int32_t max = 50000,
                                  int32_t granularity = 1)
{
    return {static_cast<uint8_t>(on), min, max, value, granularity};
}
auto_alg::iris_block iris(bool on, int32_t value, int32_t min = 10, int32_t max = 200)
{
    return {static_cast<uint8_t>(on), min, max, value};
}

TEST(exposure_gain_iris_step, stepped_law_cases)
{
    const struct {
        const char* name;
        auto_alg::gain_block g;
        auto_alg::exposure_block e;
        auto_alg::iris_block i;
        float brightness, target;
        int32_t exposure;
        float gain;
        int32_t iris;
    } cases[] = {
        // Too bright: only the gain falls, by 6 dB for r = 0.5.
        {"gain_first", gain(true, 10.0f), exposure(true, 10000), iris(false, 0), 1.0f, 0.5f, 10000, 4.0f, 0},
        // Too dark: exposure rises by (r + 2)/3.
        {"exposure_13333", gain(false, 0.0f), exposure(true, 10000), iris(false, 0), 0.25f, 0.5f, 13333, 0.0f, 0},
        {"exposure_13333_gain_at_min", gain(true, 0.0f), exposure(true, 10000), iris(false, 0), 0.25f, 0.5f, 13333,
         0.0f, 0},
        // Black frame counts as 0.004: r = 125, exposure to its limit.
        {"black_frame", gain(false, 0.0f), exposure(true, 10000), iris(false, 0), 0.0f, 0.5f, 50000, 0.0f, 0},
        // On target (r = 1.03) with gain above its minimum: trade gain for
        // exposure, +5 %.
        {"on_target_raises_exposure", gain(true, 3.0f), exposure(true, 10000), iris(false, 0), 0.5f, 0.515f, 10500,
         3.0f, 0},
        {"on_target_nothing_to_trade", gain(true, 0.0f), exposure(true, 10000), iris(false, 0), 0.5f, 0.5f, 10000,
         0.0f, 0},
        // Too bright with iris: close first, (r + 3)/4 of the iris.
        {"iris_closes_first", gain(false, 0.0f), exposure(true, 10000), iris(true, 100), 1.0f, 0.5f, 10000, 0.0f, 87},
        // A change below half the granularity is dropped; the gain moves.
        {"small_exposure_step_dropped", gain(true, 0.0f), exposure(true, 1000, 100, 50000, 1000), iris(false, 0),
         0.5f, 0.55f, 1000, 6.0f * std::log2((0.55f / 0.5f + 2.0f) * (1.0f / 3.0f)), 0},
        // Working values are clamped into their limits first.
        {"clamped_into_limits", gain(true, 30.0f), exposure(true, 50, 100, 50000), iris(false, 0), 0.5f, 0.5f, 105,
         24.0f, 0},
        // Without automatic exposure, dark: iris opens by (r + 3)/4.
        {"iris_opens_without_exposure", gain(false, 0.0f), exposure(false, 10000), iris(true, 100), 0.25f, 0.5f,
         10000, 0.0f, 125},
    };
    for (const auto& c : cases) {
        const auto out = auto_alg::exposure_gain_iris_step(c.g, c.e, c.i, c.brightness, c.target);
        EXPECT_EQ(out.exposure, c.exposure) << c.name;
        EXPECT_NEAR(out.gain, c.gain, 1e-4f) << c.name;
        EXPECT_EQ(out.iris, c.iris) << c.name;
    }
}

TEST(exposure_gain_iris_step, limits_far_outside_int_range_saturate)
{
    // A dark frame with an exposure near the top of int32: the proposal is
    // clamped, never converted out of range.
    const auto out = auto_alg::exposure_gain_iris_step(gain(false, 0.0f), exposure(true, 2000000000, 1, 2147483647),
                                                       iris(false, 0), 0.0f, 1.0f);
    EXPECT_EQ(out.exposure, 2147483647);
}

TEST(pi_controller, step_and_integral_limit)
{
    auto_alg::pi_controller c;
    EXPECT_FLOAT_EQ(auto_alg::pi_controller_step(c, 10.0f, 0.0f), 10.0f * 0.4f + 10.0f * 2.0f);
    EXPECT_FLOAT_EQ(c.integral, 10.0f);
    EXPECT_FLOAT_EQ(auto_alg::pi_controller_step(c, 10.0f, 20.0f), 4.0f + 20.0f * 2.0f / 20.0f);
    EXPECT_FLOAT_EQ(c.integral, 20.0f);
    auto_alg::pi_controller_step(c, 1.0e6f, std::nanf(""));
    EXPECT_FLOAT_EQ(c.integral, 4000.0f);
    auto_alg::pi_controller_step(c, -1.0e7f, 30.0f);
    EXPECT_FLOAT_EQ(c.integral, -4000.0f);

    // The PWM iris: half range minus the controller output, clamped.
    auto_alg::pi_controller fresh;
    EXPECT_EQ(auto_alg::pwm_iris_step(128, iris(true, 0, 0, 100), 30.0, fresh, 128.0f), 50);
    EXPECT_EQ(auto_alg::pwm_iris_step(128, iris(true, 0, 0, 100), 30.0, fresh, 0.0f), 0) << "dark: error 128";
}

TEST(highlight_reduction, holds_small_moves)
{
    auto_alg::auto_pass_params p;
    p.exposure_auto = 1;
    p.highlight_reduction = 1;
    p.exposure_reference = 128;
    const state_ptr s = make_auto_state();
    // Share 0.2: work 128 - trunc(4.5) = 124; within 8 of the factor, held.
    EXPECT_EQ(auto_alg::apply_highlight_reduction(*s, p, 0.2f), 128);
    EXPECT_EQ(s->highlight_work, 124);
    EXPECT_EQ(s->highlight_factor, 128);
    // Two more such frames: 120, then 116 - 12 away, taken.
    EXPECT_EQ(auto_alg::apply_highlight_reduction(*s, p, 0.2f), 128);
    EXPECT_EQ(auto_alg::apply_highlight_reduction(*s, p, 0.2f), 116);
    EXPECT_EQ(s->highlight_factor, 116);
    // Many highlights: 8 per frame. No highlights: back up by 2 per frame.
    EXPECT_EQ(auto_alg::apply_highlight_reduction(*s, p, 0.5f), 116);
    EXPECT_EQ(s->highlight_work, 108);
    EXPECT_EQ(auto_alg::apply_highlight_reduction(*s, p, 0.0f), 116);
    EXPECT_EQ(s->highlight_work, 110);
    // Off: the factor takes the reference itself.
    p.highlight_reduction = 0;
    p.exposure_reference = 100;
    EXPECT_EQ(auto_alg::apply_highlight_reduction(*s, p, 0.5f), 100);
    EXPECT_EQ(s->highlight_factor, 100);
}

TEST(auto_pass, white_balance_only_measures_no_brightness)
{
    test_image img("BGR3", 64, 48, 3, 100);
    auto_alg::auto_pass_params p;
    p.frame_id = 1;
    p.timestamp = 1 * ms;
    p.wb_once = 1;
    p.exposure = 50; // far off any limit; must not be reported
    const state_ptr s = make_auto_state();
    const auto r = auto_alg::auto_pass(*s, img.desc, p);
    EXPECT_EQ(r.exposure_changed + r.gain_changed + r.iris_changed, 0);
    // A grey, balanced frame: converged at once, reported as a change so
    // the once-only balance ends.
    EXPECT_EQ(r.wb_changed, 1);
    EXPECT_EQ(r.wb_once_running, 0);
    EXPECT_FLOAT_EQ(r.wb_red, 1.0f);

    test_image mono("Y800", 64, 48, 1, 100);
    p.frame_id = 2;
    const auto m = auto_alg::auto_pass(*s, mono.desc, p);
    EXPECT_EQ(m.wb_changed, 0);
    EXPECT_FLOAT_EQ(m.wb_red, 1.0f);
    EXPECT_FLOAT_EQ(m.wb_blue, 1.0f);
}

TEST(auto_pass, exposure_outside_its_limits_is_reported_on_target)
{
    test_image img("Y800", 64, 48, 1, 128);
    auto_alg::auto_pass_params p;
    p.frame_id = 1;
    p.timestamp = 1 * ms;
    p.exposure_auto = 1;
    p.exposure_min = 100;
    p.exposure_max = 10000;
    p.exposure = 50;
    p.exposure_reference = 128;
    const state_ptr s = make_auto_state();
    const auto r = auto_alg::auto_pass(*s, img.desc, p);
    EXPECT_EQ(r.exposure_changed, 1);
    EXPECT_EQ(r.exposure, 100);

    // The next frame is inside the gate's gap: nothing is worked.
    p.frame_id = 2;
    p.timestamp = 2 * ms;
    const auto skipped = auto_alg::auto_pass(*s, img.desc, p);
    EXPECT_EQ(skipped.exposure_changed, 0);
}

TEST(auto_pass, dark_bayer_frame_raises_exposure_after_software_gains)
{
    test_image img("RGGB", 128, 96, 1, 32);
    auto_alg::auto_pass_params p;
    p.frame_id = 1;
    p.timestamp = 1 * ms;
    p.exposure_auto = 1;
    p.exposure_min = 100;
    p.exposure_max = 100000;
    p.exposure = 10000;
    p.wb_in_software = 1;
    p.wb_red = p.wb_green = p.wb_blue = 2.0f; // scaled samples read 64
    const state_ptr s = make_auto_state();
    p.exposure_reference = 126;
    const auto r = auto_alg::auto_pass(*s, img.desc, p);
    // Scaled samples 64 have luma (255 * 64) >> 8 = 63: brightness 63/255
    // against 126/255, r = 2, (4/3) of the exposure.
    EXPECT_EQ(r.exposure_changed, 1);
    EXPECT_NEAR(r.exposure, 13333, 1);
    EXPECT_EQ(r.wb_changed, 0);
    EXPECT_FLOAT_EQ(r.wb_red, 2.0f) << "white balance off: the current gains";
}

// --- focus ----------------------------------------------------------------

// A lens whose picture blurs with the distance from the sharp position: a
// random 8x8-block texture under a box blur of radius |p - sharp| / 3.
class simulated_lens {
public:
    simulated_lens(int32_t w, int32_t h, int32_t sharp) : w_(w), h_(h), sharp_(sharp), texture_(w * h), frame_(w * h)
    {
        std::mt19937 gen(5);
        std::vector<uint8_t> blocks((w / 8 + 1) * (h / 8 + 1));
        for (uint8_t& b : blocks)
            b = static_cast<uint8_t>(gen() % 256);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                texture_[y * w + x] = blocks[(y / 8) * (w / 8 + 1) + x / 8];
    }

    img::img_descriptor render(int32_t position)
    {
        const int32_t r = std::abs(position - sharp_) / 3;
        std::vector<int32_t> tmp(frame_.size());
        std::vector<int32_t> prefix(static_cast<std::size_t>(std::max(w_, h_)) + 1);
        // Box blur along rows, then along columns, with running sums.
        for (int32_t y = 0; y < h_; ++y) {
            for (int32_t x = 0; x < w_; ++x)
                prefix[x + 1] = prefix[x] + texture_[y * w_ + x];
            for (int32_t x = 0; x < w_; ++x) {
                const int32_t lo = std::max(0, x - r);
                const int32_t hi = std::min(w_ - 1, x + r);
                tmp[y * w_ + x] = (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1);
            }
        }
        for (int32_t x = 0; x < w_; ++x) {
            for (int32_t y = 0; y < h_; ++y)
                prefix[y + 1] = prefix[y] + tmp[y * w_ + x];
            for (int32_t y = 0; y < h_; ++y) {
                const int32_t lo = std::max(0, y - r);
                const int32_t hi = std::min(h_ - 1, y + r);
                frame_[y * w_ + x] = static_cast<uint8_t>((prefix[hi + 1] - prefix[lo]) / (hi - lo + 1));
            }
        }
        return img::make_img_descriptor(fcc("Y800"), w_, h_, w_ * h_, frame_.data());
    }

private:
    int32_t w_, h_, sharp_;
    std::vector<uint8_t> texture_;
    std::vector<uint8_t> frame_;
};

TEST(auto_focus, closed_loop_search_finds_the_sharp_position)
{
    const struct {
        int32_t start, sharp;
    } cases[] = {{20, 137}, {180, 137}, {137, 137}, {190, 15}, {5, 100}, {100, 199}};
    for (const auto& c : cases) {
        const int32_t start = c.start;
        simulated_lens lens(256, 256, c.sharp);
        const state_ptr s = make_auto_state();
        auto_alg::auto_pass_params p;
        p.focus_min = 0;
        p.focus_max = 200;
        p.focus = start;
        p.focus_start = 1;
        bool running = true;
        int32_t frames = 0;
        for (; running && frames < 400; ++frames) {
            p.frame_id = static_cast<uint64_t>(frames + 1);
            p.timestamp = static_cast<uint64_t>(frames + 1) * 10 * ms;
            const auto r = auto_alg::auto_pass(*s, lens.render(p.focus), p);
            p.focus_start = 0;
            running = r.focus_running != 0;
            if (r.focus_changed != 0)
                p.focus = r.focus;
        }
        EXPECT_FALSE(running) << "start " << start << ": the search ends";
        EXPECT_LT(s->focus.upper - s->focus.lower, 3) << start;
        EXPECT_LE(std::abs(s->focus.best_position - c.sharp), 3) << start << " -> " << c.sharp;
        EXPECT_LE(std::abs(p.focus - c.sharp), 4) << start << " -> " << c.sharp << " after " << frames << " frames";
    }
}

TEST(auto_focus, an_unsearchable_range_ends_at_once)
{
    // Empty range, divisor 0 or negative: no division, the search ends on
    // its first frame at the current position.
    const struct {
        const char* name;
        int32_t min, max, divisor;
    } cases[] = {{"empty_range", 50, 50, 4}, {"divisor_zero", 0, 200, 0}, {"divisor_negative", 0, 200, -3}};
    for (const auto& c : cases) {
        test_image img("Y800", 256, 256, 1, 90);
        const state_ptr s = make_auto_state();
        auto_alg::auto_pass_params p;
        p.focus = 77;
        p.focus_start = 1;
        p.focus_min = c.min;
        p.focus_max = c.max;
        p.focus_step_divisor = c.divisor;
        const auto r = auto_alg::auto_pass(*s, img.desc, p);
        EXPECT_EQ(r.focus_running, 0) << c.name;
        EXPECT_EQ(r.focus_changed, 1) << c.name;
        EXPECT_EQ(r.focus, 77) << c.name;
        p.focus_start = 0;
        p.frame_id = 1;
        EXPECT_EQ(auto_alg::auto_pass(*s, img.desc, p).focus_changed, 0) << c.name << ": idle afterwards";
    }
}

TEST(auto_focus, position_below_the_range_enters_it_then_waits)
{
    test_image img("Y800", 256, 256, 1, 90);
    auto_alg::focus_state s;
    auto_alg::focus_params p;
    p.focus = 5;
    p.focus_start = 1;
    p.focus_min = 10;
    p.focus_max = 110;
    int32_t target = 0;
    ASSERT_TRUE(auto_alg::focus_step(s, 1 * ms, img.desc, p, target));
    EXPECT_EQ(target, 10);
    EXPECT_EQ(s.wait_frames, 3);
    EXPECT_EQ(s.wait_until, 1 * ms + 300 * 1000) << "5 of 100 positions of 500 is below the 300 minimum";
    p.focus_start = 0;
    p.focus = 10;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(auto_alg::focus_step(s, 100 * ms, img.desc, p, target)) << "settle frame " << i;
    EXPECT_FALSE(auto_alg::focus_step(s, 1 * ms + 300 * 1000, img.desc, p, target)) << "not yet past the time";
    EXPECT_TRUE(auto_alg::focus_step(s, 2 * ms, img.desc, p, target));
    EXPECT_EQ(s.phase, auto_alg::focus_state::bracket);
    EXPECT_EQ(target, 10 + 100 / 4);
}

TEST(auto_focus, a_flat_image_is_scanned_coarsely_both_ways)
{
    test_image img("Y800", 256, 256, 1, 90);
    auto_alg::focus_state s;
    auto_alg::focus_params p;
    p.focus = 40;
    p.focus_start = 1;
    p.focus_min = 0;
    p.focus_max = 200;
    p.coarse_scan = 1;
    std::vector<int32_t> targets;
    uint64_t t = 0;
    for (int frame = 0; frame < 400 && (frame == 0 || auto_alg::focus_running(s)); ++frame) {
        t += 10 * ms;
        int32_t target = 0;
        if (auto_alg::focus_step(s, t, img.desc, p, target)) {
            targets.push_back(target);
            p.focus = target;
        }
        p.focus_start = 0;
        if (s.phase == auto_alg::focus_state::bracket)
            break;
    }
    // 40 is nearer the low end: the scan goes up by 10 to 200, returns to
    // 40, goes down to 0, then the bracket search starts.
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets[0], 40 + 160 / 4) << "first move: the bracket move";
    EXPECT_EQ(targets[1], 90);
    EXPECT_NE(std::find(targets.begin(), targets.end(), 200), targets.end());
    const auto back = std::find(targets.begin(), targets.end(), 40);
    ASSERT_NE(back, targets.end()) << "comes back to the start";
    EXPECT_EQ(*(back + 1), 30);
    EXPECT_NE(std::find(back, targets.end(), 0), targets.end());
    EXPECT_EQ(s.phase, auto_alg::focus_state::bracket);
}

TEST(auto_focus, region_choice)
{
    // 640 x 480: 5 x 3 cells starting at (0, 48); with every cell equally
    // sharp the centre cell (256, 176) wins.
    std::vector<uint8_t> pixels(640 * 480);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
            pixels[y * 640 + x] = ((x / 8 + y / 8) % 2) ? 200 : 20;
    const img::img_descriptor image = img::make_img_descriptor(fcc("Y800"), 640, 480, 640 * 480, pixels.data());
    auto_alg::focus_state s;
    const auto r = auto_alg::focus_select_region(s, image);
    EXPECT_EQ(r.x, 256);
    EXPECT_EQ(r.y, 176);
    EXPECT_EQ(r.width, 128);
    EXPECT_GT(r.sharpness, 0);

    // A requested region 60 wide falls back to the automatic choice and
    // is forgotten; 64 x 64 inside the image is used as it is.
    s.roi_left = 10;
    s.roi_right = 70;
    s.roi_top = 10;
    s.roi_bottom = 100;
    EXPECT_EQ(auto_alg::focus_select_region(s, image).x, 256);
    EXPECT_EQ(s.roi_right, 0);
    s.roi_left = 10;
    s.roi_right = 74;
    s.roi_top = 10;
    s.roi_bottom = 74;
    const auto requested = auto_alg::focus_select_region(s, image);
    EXPECT_EQ(requested.x, 10);
    EXPECT_EQ(requested.width, 64);

    // Below 128 in either direction: no cells.
    const auto none = auto_alg::focus_select_region(s = {}, img::make_img_descriptor(fcc("Y800"), 640, 100, 64000,
                                                                                    pixels.data()));
    EXPECT_EQ(none.width, 0);
}

TEST(auto_focus, sharpness_measure)
{
    // A vertical edge in the middle of a 64 x 64 region: each of the 6
    // measured rows (9, 18, .. 54) sees a jump of 8 * 4 * 100 / 16 = 200
    // between blocks; the measured columns see no vertical change.
    std::vector<uint8_t> pixels(64 * 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            pixels[y * 64 + x] = x < 32 ? 0 : 100;
    const img::img_descriptor image = img::make_img_descriptor(fcc("Y800"), 64, 64, 64 * 64, pixels.data());
    EXPECT_EQ(auto_alg::focus_sharpness(image, 0, 0, 64, 64), 6 * 200);
    std::vector<uint8_t> flat(64 * 64, 77);
    EXPECT_EQ(auto_alg::focus_sharpness(img::make_img_descriptor(fcc("Y800"), 64, 64, 4096, flat.data()), 0, 0, 64,
                                        64),
              0);
    EXPECT_EQ(auto_alg::focus_sharpness(image, 8, 0, 64, 64), 0) << "region past the image";
    // 16-bit words.
    std::vector<uint16_t> words(64 * 64);
    for (int32_t i = 0; i < 64 * 64; ++i)
        words[i] = pixels[i] * 256;
    EXPECT_EQ(auto_alg::focus_sharpness(img::make_img_descriptor(fcc("Y16 "), 64, 64, 8192,
                                                                 reinterpret_cast<uint8_t*>(words.data())),
                                        0, 0, 64, 64),
              6 * 200 * 256);
}

} // namespace
