// The per-stream transform context: the plan for the last format pair and
// size, the scratch arena sized for it, the kernel-set list for the last CPU
// mask and the work pool with the stripe limits. A producer data stream owns
// one and uses it from one thread at a time; work inside a step may run on
// the pool but never touches the state's bookkeeping.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/parallel_run.h"
#include "img_pipe/scratch_arena.h"
#include "img_pipe/transform_params.h"
#include "img_pipe/transform_plan.h"
#include "img_pipe/worker_thread_pool.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace img_pipe {

struct transform_state_create_params {
    uint32_t max_concurrency = 0;    ///< default stripe limit when use_max_concurrency is set
    uint8_t use_max_concurrency = 0; ///< else the number of hardware threads
    parallel_dutil::worker_thread_pool* pool = nullptr; ///< used when use_pool is set
    uint8_t use_pool = 0;            ///< else the process-wide shared pool
    uint8_t create_lut_context = 0;
};

class transform_state {
public:
    explicit transform_state(const transform_state_create_params& params);

    /// Plans for the keys exactly as a transform does (no shortcut for
    /// unchanged keys, no kernel selection) after restarting the tone-mapping
    /// smoothing; true when a plan with its scratch is in place.
    bool plan_for_keys(const image_key& dst, const image_key& src);
    bool plan_inplace_for_key(const image_key& img);

    /// Sets the stripe limit and, when the effective CPU mask changed,
    /// rebuilds the kernel-set list.
    void select_kernels(const transform_pipe_params& params);

    /// Scratch for the running step; null when the request does not fit,
    /// which a step treats as "no plan".
    uint8_t* scratch_alloc(uint64_t bytes) noexcept;
    uint8_t* scratch_alloc_image_bytes(uint32_t fourcc, int32_t width, int32_t height) noexcept;
    /// An image of that format whose pixels live in the arena; a descriptor
    /// with null planes when the arena cannot hold it.
    img::img_descriptor make_scratch_image(uint32_t fourcc, int32_t width, int32_t height) noexcept;
    void reset_scratch() noexcept { scratch_.reset(); }

    /// The lookup tables, allocated on first use.
    lut_context& lut();
    /// Restarts the smoothing of the automatic tone-mapping factors; nothing
    /// when the lookup tables do not exist yet.
    void reset_tonemap_state() noexcept;
    /// The PWL white-balance and level tables brought up to date for the key,
    /// for the PWL-to-8-bit decode.
    const pwl_lut_block* set_whitebalance_lut(float level_db, bool enabled, const float (&gains)[4]);

    bool parallel_allowed() const noexcept { return pool_ && max_concurrency_ > 1; }
    /// img_pipe::run_parallel on the state's pool, destinations of at least
    /// the last-level cache's size marked as large frames in their stripes.
    void run_parallel(const parallel_dutil::func_caller& caller, const img::img_descriptor& dst,
                      const img::img_descriptor& src) const;

    const std::vector<kernel_set>& kernel_sets() const noexcept { return kernel_sets_; }
    uint32_t cpu_level_mask() const noexcept { return cpu_level_mask_; }
    uint64_t max_concurrency() const noexcept { return max_concurrency_; }
    uint64_t default_concurrency() const noexcept { return default_concurrency_; }
    parallel_dutil::worker_thread_pool* pool() const noexcept { return pool_.get(); }
    const transform_plan& plan() const noexcept { return plan_; }
    const image_key& dst_key() const noexcept { return dst_key_; }
    const image_key& src_key() const noexcept { return src_key_; }
    uint64_t scratch_capacity() const noexcept { return scratch_.capacity(); }
    uint64_t scratch_used() const noexcept { return scratch_.used(); }

private:
    bool store_plan(const transform_plan& plan, const image_key& dst, const image_key& src);
    void clear_plan() noexcept;

    uint32_t cpu_level_mask_ = 0;
    bool have_kernel_sets_ = false;
    image_key dst_key_{};
    image_key src_key_{};
    transform_plan plan_{};
    work_pool_ref pool_;
    uint64_t default_concurrency_ = 1;
    uint64_t max_concurrency_ = 1;
    scratch_arena scratch_;
    std::vector<kernel_set> kernel_sets_;
    std::unique_ptr<lut_context> lut_;
};

std::unique_ptr<transform_state> create_transform_state(const transform_state_create_params& params);

/// The state's gamma tables for gamma, rebuilt only when gamma differs from
/// the one they hold.
const lut_context& get_lut_context(transform_state& state, float gamma);

/// True when every plane the format has lies inside the buffer the
/// descriptor names: a data pointer, pitch >= row bytes, and the last row
/// of every plane ending within size bytes of plane 0. A format of unknown
/// layout passes with a data pointer and a non-negative size (it can only
/// be copied as raw bytes).
bool image_fits_buffer(const img::img_descriptor& img) noexcept;

/// Converts src into dst by the plan for the pair; true when a step ran.
/// The source is never written. A size that is not a whole number of the
/// formats' tiles or groups converts the whole ones and repeats the edge
/// beyond them (conversion_extent.h), or, where the destination's own groups
/// forbid that, is refused: false, nothing written, no copy. Without a plan
/// the destination receives a copy when copy_if_no_plan is set
/// (pitch-aware for equal formats, raw bytes otherwise). A descriptor that
/// does not fit its buffer is refused: false, and nothing is touched.
/// result.destination_written tells a converted or copied destination from
/// one left as it was.
bool transform_pipe(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                    const transform_pipe_params& params, transform_result& result);
/// Adjusts img in place by the in-place plan for its format; no fallback.
bool transform_pipe(transform_state& state, const img::img_descriptor& img, const transform_pipe_params& params,
                    transform_result& result);
/// Plans and selects kernels with params but runs the step with the default
/// settings; no copy fallback.
bool transform_pipe_convert(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                            const transform_pipe_params& params);

} // namespace img_pipe
