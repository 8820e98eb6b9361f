// Runs one kernel call per stripe: the stripes are claimed one at a time by
// workers of a pool and by the calling thread, which then waits for the
// workers; images that are not split, or pairs of different heights, run
// once on the calling thread. Striped and whole-image runs give the same
// bytes as long as the kernel honours the stripe flags.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/worker_thread_pool.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace img_pipe::parallel_dutil {

/// The work of one stripe pair. Called concurrently on different stripes.
class func_caller {
public:
    virtual void call(const img::img_descriptor& dst_stripe, const img::img_descriptor& src_stripe) const = 0;

protected:
    ~func_caller() = default;
};

/// A func_caller around any callable taking (dst stripe, src stripe): a plain
/// kernel, or a step's operation bound to the parameter record it built.
template <typename Fn>
class func_instance final : public func_caller {
public:
    explicit func_instance(Fn fn) : fn_(std::move(fn)) {}
    void call(const img::img_descriptor& dst_stripe, const img::img_descriptor& src_stripe) const override
    {
        fn_(dst_stripe, src_stripe);
    }

private:
    Fn fn_;
};

} // namespace img_pipe::parallel_dutil

namespace img_pipe {

/// Runs caller over dst and src striped by at most max_concurrency threads
/// (this one and pool workers), which claim small stripes
/// (compute_claimed_stripes) one at a time until none is left, and returns
/// when every stripe is done. This thread starts on the stripes at once
/// instead of idling while the workers wake. Without a pool, with
/// heights that differ or an image too small to split, it calls caller once
/// on this thread. When the pool refuses the work the stripes run here.
/// When dst's rows take at least large_frame_bytes, its stripes carry
/// img::stripe_of_large_frame (a kernel called on the whole image sees its
/// size itself).
void run_parallel(parallel_dutil::worker_thread_pool* pool, uint64_t max_concurrency,
                  const parallel_dutil::func_caller& caller, const img::img_descriptor& dst,
                  const img::img_descriptor& src,
                  int64_t large_frame_bytes = std::numeric_limits<int64_t>::max());

} // namespace img_pipe
