// The stripe job and its completion hand-off.
#include "img_pipe/parallel_run.h"

#include "img_pipe/stripes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace img_pipe {
namespace {

constexpr std::size_t max_items_per_submit = 64;
constexpr int waiter_spin_rounds = 4000;

// Lives on the waiting thread's stack. The last worker to finish marks it
// done and signals while holding the mutex, and the waiter reads done under
// the same mutex: the waiter cannot return, and so end the job's life, before
// the last worker has let go of the mutex, and no worker touches the job
// after.
struct stripe_job {
    std::atomic<uint64_t> next_claim{0};
    uint64_t stripe_count = 0;
    std::atomic<uint64_t> remaining_workers{0};
    const parallel_dutil::func_caller* caller = nullptr;
    const img::img_descriptor* dst = nullptr;
    const img::img_descriptor* src = nullptr;
    uint32_t dst_flags = 0; ///< added to each dst stripe's
    uint64_t stripe_rows = 0;
    std::mutex done_mutex;
    std::condition_variable done_signal;
    bool done = false;
};

// Claims stripes until none is left. The last stripe, which takes the rows
// the others leave over and so may be the tallest, is claimed first, so no
// thread starts a long stripe when the others are about to finish.
void claim_stripes(stripe_job& job)
{
    for (;;) {
        const uint64_t claim = job.next_claim.fetch_add(1, std::memory_order_relaxed);
        if (claim >= job.stripe_count)
            return;
        const uint64_t index = job.stripe_count - 1 - claim;
        const bool last = claim == 0;
        img::img_descriptor dst = make_stripe(*job.dst, index, job.stripe_rows, last);
        dst.stripe_flags |= job.dst_flags;
        const img::img_descriptor src = make_stripe(*job.src, index, job.stripe_rows, last);
        job.caller->call(dst, src);
    }
}

void run_worker(uint64_t argument)
{
    auto* job = reinterpret_cast<stripe_job*>(argument);
    claim_stripes(*job);
    if (job->remaining_workers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(job->done_mutex);
        job->done = true;
        job->done_signal.notify_one();
    }
}

} // namespace

void run_parallel(parallel_dutil::worker_thread_pool* pool, uint64_t max_concurrency,
                  const parallel_dutil::func_caller& caller, const img::img_descriptor& dst,
                  const img::img_descriptor& src, int64_t large_frame_bytes)
{
    if (pool == nullptr || dst.height != src.height || dst.height <= 0) {
        caller.call(dst, src);
        return;
    }
    const uint64_t workers = compute_stripes(static_cast<uint64_t>(dst.height), max_concurrency).count;
    // No split for fewer than two workers: past this, at least one pool
    // worker runs beside this thread.
    const stripe_split split = compute_claimed_stripes(static_cast<uint64_t>(dst.height), workers);
    if (split.rows == 0) {
        caller.call(dst, src);
        return;
    }
    stripe_job job;
    job.stripe_count = split.count;
    const uint64_t pool_workers = workers - 1;
    job.remaining_workers.store(pool_workers, std::memory_order_relaxed);
    job.caller = &caller;
    job.dst = &dst;
    job.src = &src;
    job.stripe_rows = split.rows;
    // Whether a destination outgrows the cache is the whole frame's matter:
    // its stripes, each a small part, would all say no.
    const int32_t dst_row_bytes = row_bytes(dst.fourcc, dst.width);
    if (dst_row_bytes > 0 && int64_t{dst_row_bytes} * dst.height >= large_frame_bytes)
        job.dst_flags = img::stripe_of_large_frame;

    // Every item is the same (each claims stripes until none is left), so
    // one batch on the stack serves any worker count.
    std::array<parallel_dutil::work_item, max_items_per_submit> items{};
    items.fill({reinterpret_cast<uint64_t>(&job), &run_worker});
    for (uint64_t queued = 0; queued < pool_workers;) {
        const uint64_t batch = std::min<uint64_t>(pool_workers - queued, items.size());
        if (!pool->submit(items.data(), batch)) {
            // A pool that is shutting down takes nothing: claim the stripes
            // here rather than wait for workers that never run.
            for (uint64_t i = queued; i < pool_workers; ++i)
                run_worker(reinterpret_cast<uint64_t>(&job));
            break;
        }
        queued += batch;
    }
    claim_stripes(job);
    // Short jobs finish within microseconds: spin a little before sleeping.
    // Seeing remaining_workers reach 0 is not enough to return, the last worker may
    // still be about to take the mutex; done under the mutex decides.
    for (int i = 0; i < waiter_spin_rounds && job.remaining_workers.load(std::memory_order_acquire) != 0; ++i)
        __builtin_ia32_pause();
    std::unique_lock lock(job.done_mutex);
    job.done_signal.wait(lock, [&job] { return job.done; });
}

} // namespace img_pipe
