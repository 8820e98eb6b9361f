// Planning, scratch and the transform entry points of the transform state.
#include "img_pipe/transform_state.h"

#include "img_pipe/conversion_extent.h"
#include "img_pipe/cpu_caches.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/kernel_set_selection.h"
#include "img_pipe/plan_tables.h"
#include "img_pipe/profiler.h"

#include <iterator>
#include <algorithm>
#include <cstring>
#include <thread>

namespace img_pipe {
namespace {

// The size in the key is computed from format, width and height; the descriptor's own size and
// pitch play no part, so a change of those alone does not cause new planning.
image_key key_by_rule(const img::img_descriptor& img) noexcept
{
    return {img.fourcc, img.width, img.height, img_size(img.fourcc, img.width, img.height)};
}

// The size field is left out because, for keys made by key_by_rule, it follows from the three
// compared fields.
bool same_shape(const image_key& a, const image_key& b) noexcept
{
    return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height;
}

void copy_fallback(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (dst.fourcc == src.fourcc && img::get_fourcc_format_info(src.fourcc).bits_per_pixel > 0) {
        copy_image(dst, src);
        return;
    }
    // Formats that differ or have no known layout are copied as raw bytes from plane 0, up to the
    // smaller size: with 1000 source and 600 destination bytes, 600 are copied. A larger
    // destination keeps its old bytes past that point.
    const int32_t bytes = std::min(src.size, dst.size);
    if (bytes > 0)
        std::memcpy(dst.planes[0].data, src.planes[0].data, static_cast<std::size_t>(bytes));
}

// The plan's step for the pair, with the kernels selected for `params`: the
// current plan when both shapes still match, else a new one; null when none.
transform_step planned_step(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                            const transform_pipe_params& params)
{
    const image_key dst_key = key_by_rule(dst);
    const image_key src_key = key_by_rule(src);
    // Matching keys alone do not prove a conversion plan, since an in-place plan fills both keys
    // too; the step pointer has to be set as well.
    bool planned = state.plan().step != nullptr && same_shape(dst_key, state.dst_key()) &&
                   same_shape(src_key, state.src_key());
    if (!planned)
        planned = state.plan_for_keys(dst_key, src_key);
    if (!planned)
        return nullptr;
    // Runs for a reused plan too, because the CPU mask and stripe limit may change from frame to
    // frame while the shapes stay the same.
    state.select_kernels(params);
    return state.plan().step;
}

// A refusal is kept apart from a missing plan because transform_pipe falls back to a copy only for
// the latter.
enum class conversion_outcome { converted, no_plan, refused };

// Runs the planned step on the whole tiles and groups of the pair, the
// source marked to be kept (a step that adjusts a source in place works on
// a scratch copy), and repeats the destination's edge beyond them. A size
// that the pair's plan cannot convert whole nor extend is refused before
// anything is written.
conversion_outcome run_conversion(transform_state& state, const img::img_descriptor& dst,
                                  const img::img_descriptor& src, const transform_pipe_params& params,
                                  transform_result& result)
{
    const conversion_extent extent = extent_of_conversion(dst, src);
    // Nothing is run on this path; the step is looked up only to tell a refused size from a pair
    // without a plan.
    if (!extent.whole())
        return planned_step(state, dst, src, params) != nullptr ? conversion_outcome::refused
                                                                : conversion_outcome::no_plan;
    // Planning uses the limited descriptors, so the stored keys hold the limited sizes, and a next
    // frame of the same size limits to the same keys and reuses the plan.
    const img::img_descriptor to = limited_to(dst, extent.width, extent.height);
    img::img_descriptor from = limited_to(src, extent.source_width, extent.source_height);
    from.stripe_flags |= img::stripe_preserve_source;
    const transform_step step = planned_step(state, to, from, params);
    if (step == nullptr)
        return conversion_outcome::no_plan;
    step(state, to, from, params, result);
    // Takes the full destination, since the limited one ends where the converted area does.
    repeat_beyond_extent(dst, extent);
    return conversion_outcome::converted;
}

} // namespace

bool image_fits_buffer(const img::img_descriptor& img) noexcept
{
    uint8_t* const base = img.planes[0].data;
    if (base == nullptr || img.size < 0)
        return false;
    const img::fourcc_format_info info = img::get_fourcc_format_info(img.fourcc);
    if (info.bits_per_pixel <= 0)
        return true;
    if (img.width <= 0 || img.height <= 0)
        return false;
    const int planes = std::min(info.plane_count, 4);
    for (int i = 0; i < planes; ++i) {
        const img::img_plane& plane = img.planes[i];
        int64_t row_bytes = 0;
        int64_t rows = img.height;
        if (info.plane_count < 2) {
            row_bytes = int64_t{img.width} * info.bits_per_pixel / 8;
        } else {
            const img::plane_layout& pl = info.planes[i];
            // Subsampling shrinks both directions: at 640x480, a plane with 8 bits, hdiv 2 and
            // vdiv 2 needs 320 bytes per row and 240 rows.
            row_bytes = int64_t{img.width} * pl.bits / pl.hdiv / 8;
            rows = img.height / pl.vdiv;
        }
        // A pitch of at least row_bytes is not negative, and a plane at or after the base has a
        // non-negative offset; the unsigned arithmetic below relies on both.
        if (plane.data == nullptr || plane.pitch < row_bytes || plane.data < base)
            return false;
        // An empty plane occupies nothing, and with zero rows the unsigned rows - 1 below would
        // wrap. Height 1 with vdiv 2 gives such a plane.
        if (rows <= 0 || row_bytes <= 0)
            continue;
        // Pointer differences only within the one buffer the size describes.
        const uint64_t offset = static_cast<uint64_t>(plane.data - base);
        // The last row counts only its pixels, not the full pitch, so a buffer may end without
        // trailing padding. For 640x480 at 8 bits and pitch 704 the end is 479 * 704 + 640 =
        // 337856.
        const uint64_t end = offset + static_cast<uint64_t>(rows - 1) * static_cast<uint64_t>(plane.pitch) +
                             static_cast<uint64_t>(row_bytes);
        if (offset > static_cast<uint64_t>(img.size) || end > static_cast<uint64_t>(img.size))
            return false;
    }
    return true;
}

transform_state::transform_state(const transform_state_create_params& params)
{
    // A null pool passed with use_pool set is accepted: the state then holds no pool and
    // parallel_allowed stays false.
    pool_ = params.use_pool != 0 ? work_pool_ref::share(params.pool) : get_shared_work_pool();
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    default_concurrency_ = params.use_max_concurrency != 0
                               ? params.max_concurrency
                               : std::max<uint64_t>(std::thread::hardware_concurrency(), 1);
    // Keeps parallel_allowed false until select_kernels sets the limit for a frame.
    max_concurrency_ = 1;
    if (params.create_lut_context != 0)
        lut_ = std::make_unique<lut_context>();
}

lut_context& transform_state::lut()
{
    if (!lut_)
        lut_ = std::make_unique<lut_context>();
    return *lut_;
}

void transform_state::reset_tonemap_state() noexcept
{
    if (lut_)
        tonemap_state::reset(lut_->tonemap);
}

// The returned pointer refers to the one block inside the state's tables, so the next call updates
// the same block under any pointer still held.
const pwl_lut_block* transform_state::set_whitebalance_lut(float level_db, bool enabled, const float (&gains)[4])
{
    lut_context& tables = lut();
    lut_context::set_whitebalance(tables.pwl_whitebalance, level_db, enabled, gains);
    return &tables.pwl_whitebalance;
}

const lut_context& get_lut_context(transform_state& state, float gamma)
{
    lut_context& lut = state.lut();
    // The comparison is exact, and the key is stored only after the rebuild, so a rebuild that
    // throws is tried again on the next call.
    if (gamma != lut.gamma_key) {
        profiler_scope scope("get_lut_context");
        lut_context::rebuild_gamma(lut, gamma);
        lut.gamma_key = gamma;
    }
    return lut;
}

std::unique_ptr<transform_state> create_transform_state(const transform_state_create_params& params)
{
    // Detection happens before the first frame, not inside it.
    (void)cpu_feature_mask();
    return std::make_unique<transform_state>(params);
}

// Empties the step pointers along with the keys, so the entry points cannot take the old plan for
// a current one and must plan again.
void transform_state::clear_plan() noexcept
{
    dst_key_ = {};
    src_key_ = {};
    plan_ = {};
    (void)scratch_.resize(0);
}

bool transform_state::store_plan(const transform_plan& plan, const image_key& dst, const image_key& src)
{
    if (plan.valid == 0) {
        clear_plan();
        return false;
    }
    // The arena is resized before the plan and keys are stored, so a stored plan has its scratch
    // behind it.
    if (!scratch_.resize(plan.scratch_size)) {
        // The step must not run without its scratch; the next call plans again.
        clear_plan();
        return false;
    }
    plan_ = plan;
    dst_key_ = dst;
    src_key_ = src;
    return true;
}

// The smoothing restarts even when no plan is found, so a pair without a plan restarts it on each
// frame.
bool transform_state::plan_for_keys(const image_key& dst, const image_key& src)
{
    reset_tonemap_state();
    return store_plan(find_plan(dst, src), dst, src);
}

// Stores the key on both sides. The state holds a single plan, so conversions and in-place calls
// on one state displace each other's plan.
bool transform_state::plan_inplace_for_key(const image_key& img)
{
    reset_tonemap_state();
    return store_plan(find_unary_plan(img), img, img);
}

void transform_state::select_kernels(const transform_pipe_params& params)
{
    // Set before the early return, so a new stripe limit takes effect even when the kernel list is
    // kept.
    max_concurrency_ = params.max_concurrency != 0 ? params.max_concurrency : default_concurrency_;
    const uint32_t mask = params.cpu_level_mask != 0 ? params.cpu_level_mask : cpu_feature_mask();
    // The flag is needed because the stored mask starts at 0 and could equal the first mask asked
    // for while the list is still empty.
    if (have_kernel_sets_ && mask == cpu_level_mask_)
        return;
    kernel_sets_ = select_kernel_sets(mask);
    cpu_level_mask_ = mask;
    have_kernel_sets_ = true;
}

uint8_t* transform_state::scratch_alloc(uint64_t bytes) noexcept
{
    return scratch_.alloc(bytes);
}

uint8_t* transform_state::scratch_alloc_image_bytes(uint32_t fourcc, int32_t width, int32_t height) noexcept
{
    const int32_t size = img_size(fourcc, width, height);
    return size > 0 ? scratch_.alloc(static_cast<uint64_t>(size)) : nullptr;
}

img::img_descriptor transform_state::make_scratch_image(uint32_t fourcc, int32_t width, int32_t height) noexcept
{
    uint8_t* data = scratch_alloc_image_bytes(fourcc, width, height);
    // The descriptor keeps the format and dimensions but has size 0 and no data, so a step has to
    // test the data pointer, not the dimensions.
    if (data == nullptr)
        return img::make_img_descriptor(fourcc, width, height, 0, nullptr);
    return img::make_img_descriptor(fourcc, width, height, img_size(fourcc, width, height), data);
}

void transform_state::run_parallel(const parallel_dutil::func_caller& caller, const img::img_descriptor& dst,
                                   const img::img_descriptor& src) const
{
    // Without permission to run in parallel the pool is passed as null. The qualified name is
    // required, as the plain one would find this member.
    img_pipe::run_parallel(parallel_allowed() ? pool_.get() : nullptr, max_concurrency_, caller, dst, src,
                           last_level_cache_bytes());
}

bool transform_pipe(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                    const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_pipe");
    // Returns before result is touched, so destination_written keeps the value the caller passed
    // in.
    if (!image_fits_buffer(dst) || !image_fits_buffer(src))
        return false;
    const conversion_outcome outcome = run_conversion(state, dst, src, params, result);
    result.destination_written = outcome == conversion_outcome::converted ? 1 : 0;
    // A copy sets destination_written yet the function still returns false; callers tell a copied
    // frame from an unwritten one by the flag, not the return value.
    if (outcome == conversion_outcome::no_plan && params.copy_if_no_plan != 0) {
        copy_fallback(dst, src);
        result.destination_written = 1;
    }
    // Hands the arena back after each outcome, so allocations of one frame do not reduce what the
    // next can take.
    state.reset_scratch();
    return outcome == conversion_outcome::converted;
}

bool transform_pipe(transform_state& state, const img::img_descriptor& img, const transform_pipe_params& params,
                    transform_result& result)
{
    profiler_scope scope("transform_pipe");
    if (!image_fits_buffer(img))
        return false;
    const image_key key = key_by_rule(img);
    bool planned = state.plan().step_inplace != nullptr && same_shape(key, state.dst_key()) &&
                   same_shape(key, state.src_key());
    if (!planned)
        planned = state.plan_inplace_for_key(key);
    bool ran = false;
    if (planned) {
        state.select_kernels(params);
        if (transform_step_inplace step = state.plan().step_inplace) {
            // The step takes a mutable descriptor, so it gets a local one: its changes to the
            // fields are dropped, while pixels are written through the plane pointers.
            img::img_descriptor image = img;
            step(state, image, params, result);
            ran = true;
        }
    }
    state.reset_scratch();
    return ran;
}

bool transform_pipe_convert(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                            const transform_pipe_params& params)
{
    profiler_scope scope("transform_pipe");
    if (!image_fits_buffer(dst) || !image_fits_buffer(src))
        return false;
    // Kernels selected as params ask, the step run with the default settings.
    const transform_pipe_params defaults_with_kernels = [&] {
        transform_pipe_params defaults;
        defaults.cpu_level_mask = params.cpu_level_mask;
        defaults.max_concurrency = params.max_concurrency;
        return defaults;
    }();
    // Stays local, so tone-mapping values a step reports here do not reach the caller.
    transform_result result;
    const conversion_outcome outcome = run_conversion(state, dst, src, defaults_with_kernels, result);
    state.reset_scratch();
    return outcome == conversion_outcome::converted;
}

} // namespace img_pipe
