// Sharpness measure, region choice and the phased focus search.
#include "img_pipe/auto_focus.h"

#include "gds_helper/fourcc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace auto_alg {
namespace {

// Sharpness below this counts as no usable contrast. The first measurement then starts the coarse
// scan if it is enabled, and the scan goes on until a position reaches this value or both ends
// have been visited.
constexpr int32_t low_contrast = 301;
// Side of the square cells the image is divided into when no region is given, and also the
// smallest image width and height a search accepts.
constexpr int32_t cell = 128;

// These formats hold 16 bits per sample; any other format is read as one byte per column.
bool reads_words(uint32_t fourcc) noexcept
{
    for (const char* c : {"Y16 ", "BG16", "GB16", "BA16", "RG16"})
        if (fourcc == gds_helper::make_fourcc(c[0], c[1], c[2], c[3]))
            return true;
    return false;
}

class region_reader {
public:
    region_reader(const img::img_descriptor& image, int32_t x, int32_t y) noexcept
        : words_(reads_words(image.fourcc)), pitch_(image.planes[0].pitch),
          origin_(image.planes[0].data + static_cast<std::ptrdiff_t>(y) * image.planes[0].pitch +
                  static_cast<std::ptrdiff_t>(x) * (reads_words(image.fourcc) ? 2 : 1))
    {
    }

    int32_t at(int32_t col, int32_t row) const noexcept
    {
        const uint8_t* p = origin_ + static_cast<std::ptrdiff_t>(row) * pitch_;
        if (!words_)
            return p[col];
        uint16_t w;
        // Copied bytewise because the address of a sample need not be aligned for a 16-bit read.
        std::memcpy(&w, p + static_cast<std::ptrdiff_t>(col) * 2, 2);
        return w;
    }

    // Sum of cols x..x+cols-1, rows y..y+rows-1, divided by 16.
    int32_t block(int32_t x, int32_t y, int32_t cols, int32_t rows) const noexcept
    {
        int32_t sum = 0;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c)
                sum += at(x + c, y + r);
        return sum / 16;
    }

private:
    bool words_;
    int32_t pitch_;
    const uint8_t* origin_;
};

bool region_inside(const img::img_descriptor& image, int32_t x, int32_t y, int32_t w, int32_t h) noexcept
{
    if (image.planes[0].data == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0)
        return false;
    // The sums are formed in 64 bits, so a huge position or size cannot wrap around and pass the
    // test.
    if (int64_t{x} + w > image.width || int64_t{y} + h > image.height)
        return false;
    // Every byte read must lie within the rows the descriptor names.
    const int64_t unit = reads_words(image.fourcc) ? 2 : 1;
    const int64_t pitch = image.planes[0].pitch;
    const int64_t row_end = (int64_t{x} + w) * unit;
    // This also refuses a negative pitch.
    if (pitch < row_end)
        return false;
    // A size of 0 or less counts as not given and skips the check. The last row needs only its
    // used bytes, not the full pitch: 480 rows of 640 bytes need exactly 307200.
    return image.size <= 0 || (int64_t{y} + h - 1) * pitch + row_end <= image.size;
}

// Counts up to the root, which is cheap here: the caller passes at most about 5000, so the loop
// ends by 70.
int32_t isqrt(int32_t v) noexcept
{
    int32_t r = 0;
    while (int64_t{r + 1} * (r + 1) <= v)
        ++r;
    return r;
}

// Gives a signed move from p towards the farther bound, where more of the range is unexplored.
// With bounds 0 and 1000, p = 300 and a divisor of 4 it is 700 / 4 = 175. It is at least 1, so the
// search keeps moving, and equal distances go up.
int32_t bracket_move(const focus_state& s, int32_t p) noexcept
{
    const int64_t d_lo = std::llabs(int64_t{s.lower} - p);
    const int64_t d_hi = std::llabs(int64_t{s.upper} - p);
    if (d_hi < d_lo)
        return static_cast<int32_t>(-std::max<int64_t>(1, d_lo / s.step_divisor));
    return static_cast<int32_t>(std::max<int64_t>(1, d_hi / s.step_divisor));
}

int32_t add_clamped(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Gives the lens time to arrive: three frames, and a time in proportion to the distance. A quarter
// of the range at a full range time of 2000 gives 500, but never less than min_wait; the factor
// 1000 converts it to the finer unit of t.
void schedule_wait(focus_state& s, uint64_t t, int64_t distance) noexcept
{
    s.wait_frames = 3;
    const int64_t span = int64_t{s.range_max} - s.range_min; // > 0 while a search runs
    const int64_t wait = distance * s.full_range_time / span;
    s.wait_until = t + static_cast<uint64_t>(std::max<int64_t>(s.min_wait, wait)) * 1000u;
}

void schedule_target(focus_state& s, uint64_t t, int32_t target) noexcept
{
    schedule_wait(s, t, std::llabs(int64_t{s.best_position} - target));
}

// Counts the settle frames and time down; true when the step may proceed.
bool settled(focus_state& s, uint64_t t) noexcept
{
    // Frames are counted down before the clock is looked at, so after a move three calls are
    // always skipped and the fourth is the first that can pass.
    if (s.wait_frames > 0) {
        --s.wait_frames;
        return false;
    }
    return t > s.wait_until;
}

void end_search(focus_state& s) noexcept
{
    s.phase = focus_state::idle;
    s.roi_left = s.roi_top = s.roi_right = s.roi_bottom = 0;
}

// Judges the image taken at the current position and sets the next target. False means that the
// bracket has closed and the search is over; target is not written then.
bool evaluate(focus_state& s, const img::img_descriptor& image, int32_t& target)
{
    const int32_t previous = s.evaluations++;
    // The fourth and eighth evaluations choose the region anew, since a sharper picture may show
    // the subject somewhere else.
    if (previous == 3 || previous == 7) {
        const focus_region r = focus_select_region(s, image);
        if (r.x != s.region_x || r.y != s.region_y) {
            s.region_x = r.x;
            s.region_y = r.y;
            s.region_width = r.width;
            s.region_height = r.height;
            // Sharpness values from two different regions cannot be compared, so the bracket opens
            // to the full range again and the best value starts from this measurement.
            s.lower = s.range_min;
            s.upper = s.range_max;
            s.best_sharpness = r.sharpness;
            s.best_position = s.position;
            target = add_clamped(s.position, bracket_move(s, s.position));
            return true;
        }
    }
    if (s.phase == focus_state::coarse || s.phase == focus_state::coarse_returning) {
        const focus_region r = focus_select_region(s, image);
        s.region_x = r.x;
        s.region_y = r.y;
        s.region_width = r.width;
        s.region_height = r.height;
        // Still no contrast: go on by one coarse step, held inside the bounds, until the end in
        // this direction is reached.
        if (r.sharpness < low_contrast) {
            const bool at_end = s.coarse_step > 0 ? s.position >= s.upper : s.position <= s.lower;
            if (!at_end) {
                target = std::clamp(add_clamped(s.position, s.coarse_step), s.lower, s.upper);
                return true;
            }
            // The first end reached turns the scan round. It goes back to where it started and
            // then covers the other side.
            if (s.phase == focus_state::coarse) {
                s.phase = focus_state::coarse_returning;
                s.coarse_step = -s.coarse_step;
                target = s.best_position;
                return true;
            }
            // Both sides were scanned without finding contrast, so the bracket search starts from
            // here with the bounds it has.
            s.phase = focus_state::bracket;
            s.best_sharpness = r.sharpness;
            s.best_position = s.position;
            target = add_clamped(s.position, bracket_move(s, s.position));
            return true;
        }
        s.phase = focus_state::bracket;
        s.best_sharpness = r.sharpness;
        s.best_position = s.position;
        // The stretch before the last step had no contrast, so the near bound moves up to one step
        // behind: at position 400 with a step of 50, the lower bound becomes 350. The far bound
        // stays.
        if (s.coarse_step > 0)
            s.lower = add_clamped(s.position, -s.coarse_step);
        else
            s.upper = add_clamped(s.position, -s.coarse_step);
        target = add_clamped(s.position, bracket_move(s, s.position));
        return true;
    }
    const int32_t sharpness = focus_sharpness(image, s.region_x, s.region_y, s.region_width, s.region_height);
    // A worse position becomes the bound on its own side. A position at least as good becomes the
    // new best, and the old best becomes the bound behind it: with a best of 300, a sharper 475
    // raises the lower bound to 300.
    if (sharpness < s.best_sharpness) {
        if (s.position < s.best_position)
            s.lower = s.position;
        else
            s.upper = s.position;
    } else {
        if (s.position < s.best_position)
            s.upper = s.best_position;
        else
            s.lower = s.best_position;
        s.best_sharpness = sharpness;
        s.best_position = s.position;
    }
    // With fewer than three positions between the bounds there is nothing left worth trying.
    if (int64_t{s.upper} - s.lower < 3) {
        s.phase = focus_state::idle;
        return false;
    }
    target = add_clamped(s.best_position, bracket_move(s, s.best_position));
    return true;
}

} // namespace

// Adds up, for several rows and columns spread over the region, the largest step between two
// neighbouring blocks. A region that is not fully inside the image gives 0, the same as a flat
// one.
int32_t focus_sharpness(const img::img_descriptor& image, int32_t x, int32_t y, int32_t width, int32_t height) noexcept
{
    if (!region_inside(image, x, y, width, height))
        return 0;
    const region_reader px(image, x, y);
    int64_t total = 0;
    // The region must have room for at least one row of blocks and for two blocks side by side;
    // otherwise this direction adds nothing.
    if (height / 8 + 5 < height && width > 16) {
        // Spreads the rows evenly and keeps off the top edge: a height of 128 gives a step of 17
        // and seven rows, from 17 to 119.
        const int32_t step = height / 8 + 1;
        for (int32_t row = step; row + 4 < height; row += step) {
            int32_t m = 0;
            for (int32_t col = 0; col + 16 < width; col += 4)
                m = std::max(m, std::abs(px.block(col, row, 8, 4) - px.block(col + 8, row, 8, 4)));
            total += m;
        }
    }
    if (width / 8 + 5 < width && height >= 17) {
        const int32_t step = width / 8 + 1;
        // The last start that leaves room for two blocks of 8 rows, as a multiple of 4: a height
        // of 128 gives 108.
        const int32_t last = (height - 17) / 4 * 4;
        for (int32_t col = step; col + 4 < width; col += step) {
            int32_t m = 0;
            for (int32_t row = 0; row <= last; row += 4)
                m = std::max(m, std::abs(px.block(col, row, 4, 8) - px.block(col, row + 8, 4, 8)));
            total += m;
        }
    }
    return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

focus_region focus_select_region(focus_state& state, const img::img_descriptor& image)
{
    const int32_t l = state.roi_left;
    const int32_t t = state.roi_top;
    const int32_t r = state.roi_right;
    const int32_t b = state.roi_bottom;
    // A given region is used when it lies inside the image and is at least 64 wide and high. Its
    // score stays 0, since nothing competes with it.
    if (l >= 0 && t >= 0 && int64_t{r} - l >= 64 && int64_t{b} - t >= 64 && r <= image.width && b <= image.height)
        return {l, t, r - l, b - t, focus_sharpness(image, l, t, r - l, b - t), 0};

    // An unusable region is cleared, so later calls of the same search use the grid too.
    state.roi_left = state.roi_top = state.roi_right = state.roi_bottom = 0;
    const int32_t nx = image.width / cell;
    const int32_t ny = image.height / cell;
    if (nx <= 0 || ny <= 0)
        return {};
    struct scored_cell {
        int32_t x, y, sharpness;
    };
    std::vector<scored_cell> cells(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    // Half of the remainder goes on each side to centre the grid: a height of 1080 gives 8 cells
    // and a margin of 28.
    const int32_t x0 = (image.width % cell) / 2;
    const int32_t y0 = (image.height % cell) / 2;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const int32_t x = x0 + cell * i;
            const int32_t y = y0 + cell * j;
            cells[static_cast<std::size_t>(j) * nx + i] = {x, y, focus_sharpness(image, x, y, cell, cell)};
        }
    focus_region best{};
    int64_t best_score = -1;
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const scored_cell& c = cells[static_cast<std::size_t>(j) * nx + i];
            // Neighbours: the 3x3 block around the cell, clamped at the
            // grid's edges, without the cell itself.
            int64_t neighbours = 0;
            for (int32_t nj = std::max(0, j - 1); nj <= std::min(ny - 1, j + 1); ++nj)
                for (int32_t ni = std::max(0, i - 1); ni <= std::min(nx - 1, i + 1); ++ni)
                    if (ni != i || nj != j)
                        neighbours += cells[static_cast<std::size_t>(nj) * nx + ni].sharpness / 8;
            // Distance of the cell's centre from the image's centre in percent of the image size,
            // at most 50 in each direction.
            const int64_t dx = std::llabs(int64_t{image.width / 2} - (c.x + 64)) * 100 / image.width;
            const int64_t dy = std::llabs(int64_t{image.height / 2} - (c.y + 64)) * 100 / image.height;
            const int64_t weight = 60 + isqrt(static_cast<int32_t>(dx * dx + dy * dy));
            // Dividing by the squared weight favours the centre: a sum of 360 scores 1000 in the
            // middle, with weight 60, but 360 at distance 40, with weight 100.
            const int64_t score = (neighbours + c.sharpness) * 10000 / (weight * weight);
            // Starting from -1 lets a cell win even if all scores are 0, and equal scores keep the
            // first cell in row order.
            if (score > best_score) {
                best_score = score;
                best = {c.x, c.y, cell, cell, c.sharpness,
                        static_cast<int32_t>(std::min<int64_t>(score, std::numeric_limits<int32_t>::max()))};
            }
        }
    return best;
}

bool focus_running(const focus_state& state) noexcept
{
    return state.phase != focus_state::idle;
}

// Also true for a start request that no step has seen yet.
bool focus_active(const focus_state& state, const focus_params& params) noexcept
{
    return params.focus_start != 0 || focus_running(state);
}

// Called once per frame. True means the lens should move to target; false means there is nothing
// to do in this frame, and focus_running tells waiting from finished.
bool focus_step(focus_state& s, uint64_t t, const img::img_descriptor& image, const focus_params& p, int32_t& target)
{
    if (image.width < cell || image.height < cell)
        return false;
    // A start request takes effect in any phase and throws away a search in progress. Swapped
    // corners and limits are put in order, and the region is cut to the image.
    if (p.focus_start != 0) {
        s.roi_left = std::clamp(std::min(p.roi_left, p.roi_right), 0, image.width);
        s.roi_right = std::clamp(std::max(p.roi_left, p.roi_right), 0, image.width);
        s.roi_top = std::clamp(std::min(p.roi_top, p.roi_bottom), 0, image.height);
        s.roi_bottom = std::clamp(std::max(p.roi_top, p.roi_bottom), 0, image.height);
        s.range_min = std::min(p.focus_min, p.focus_max);
        s.range_max = std::max(p.focus_min, p.focus_max);
        s.full_range_time = p.full_range_time;
        s.step_divisor = p.step_divisor;
        s.coarse_scan = p.coarse_scan;
        s.min_wait = 300;
        s.position = p.focus;
        s.evaluations = 0;
        s.wait_until = 0;
        s.wait_frames = 0;
        s.image_width = image.width;
        s.image_height = image.height;
        s.phase = focus_state::entering;
        // Both come from the camera and from limits a client may write: an
        // empty range or a step divisor of 0 or less cannot be searched
        // (the waits and the bracket moves divide by them).
        if (s.range_min == s.range_max || s.step_divisor <= 0) {
            end_search(s);
            return false;
        }
    } else {
        if (s.phase == focus_state::idle)
            return false;
        // The regions are in pixels of the old size, so a changed image ends the search.
        if (image.width != s.image_width || image.height != s.image_height) {
            end_search(s);
            return false;
        }
        // The bracket works with the position reported for this frame, not with the target asked
        // for earlier.
        s.position = p.focus;
    }

    if (s.phase == focus_state::entering) {
        // A lens outside the range is first sent to the nearer limit, and the phase stays the same
        // until a later call finds it inside.
        if (s.position < s.range_min || s.position > s.range_max) {
            target = s.position < s.range_min ? s.range_min : s.range_max;
            schedule_wait(s, t, std::llabs(int64_t{target} - s.position));
            return true;
        }
        // After a fresh start the counters are 0, so a lens already in range is measured without
        // waiting for frames.
        if (!settled(s, t))
            return false;
        s.phase = focus_state::first_measurement;
    }
    if (s.phase == focus_state::first_measurement) {
        const focus_region r = focus_select_region(s, image);
        s.region_x = r.x;
        s.region_y = r.y;
        s.region_width = r.width;
        s.region_height = r.height;
        s.lower = s.range_min;
        s.upper = s.range_max;
        s.best_sharpness = r.sharpness;
        s.best_position = s.position;
        if (s.coarse_scan != 0 && r.sharpness < low_contrast) {
            s.phase = focus_state::coarse;
            // At least one position per step, or a narrow range would scan
            // on the spot for ever.
            const int32_t step = std::max<int32_t>(1, static_cast<int32_t>((int64_t{s.range_max} - s.range_min) / 20));
            // The scan heads for the side with more room: in 0..1000 the step is 50, and from
            // position 700 it runs downwards.
            s.coarse_step = int64_t{s.position} - s.range_min > int64_t{s.range_max} - s.position ? -step : step;
        } else {
            s.phase = focus_state::bracket;
            s.coarse_step = 0;
        }
        target = add_clamped(s.position, bracket_move(s, s.position));
        schedule_target(s, t, target);
        return true;
    }
    // An image taken while the lens still moves would give a false sharpness, so nothing is
    // evaluated before the wait is over.
    if (!settled(s, t))
        return false;
    if (!evaluate(s, image, target))
        return false;
    schedule_target(s, t, target);
    return true;
}

} // namespace auto_alg
