// Worker threads, FIFO queue and shutdown of the image worker pool, and the
// process-wide shared slot.
#include "img_pipe/dutils_work_pool.h"

#include "gds_helper/thread_name.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace img_pipe {
namespace {

constexpr uint64_t max_automatic_threads = 16;
constexpr std::size_t name_prefix_chars = 13;
constexpr int spin_rounds = 4000; // a few microseconds of pause instructions

std::mutex shared_pool_mutex;
work_pool_ref shared_pool;

} // namespace

uint64_t pool_thread_count(const pool_create_params& params, uint64_t hardware_threads) noexcept
{
    if (params.thread_count != 0)
        return params.thread_count;
    // An unknown hardware-thread count still gives a pool that runs its
    // items: a pool without workers would leave every waiter hanging.
    const uint64_t hw = std::max<uint64_t>(hardware_threads, 1);
    return params.max_threads != 0 ? std::min(params.max_threads, hw) : std::min(hw, max_automatic_threads);
}

std::string pool_name_prefix(const char* name)
{
    if (name == nullptr || *name == '\0')
        return {};
    std::string prefix(std::string_view(name).substr(0, name_prefix_chars));
    prefix += ':';
    return prefix;
}

namespace parallel_dutil {

dutils_work_pool::dutils_work_pool(const pool_create_params& params) : name_prefix_(pool_name_prefix(params.name))
{
    const uint64_t count = pool_thread_count(params, std::thread::hardware_concurrency());
    workers_.reserve(count);
    for (uint64_t i = 0; i < count; ++i)
        workers_.emplace_back([this, i](std::stop_token stop) { worker_main(std::move(stop), i); });
    if (params.set_priority != 0)
        set_priority(params.priority);
}

dutils_work_pool::~dutils_work_pool()
{
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    for (std::jthread& worker : workers_)
        worker.request_stop();
    post(static_cast<int64_t>(workers_.size()));
    for (std::jthread& worker : workers_)
        worker.join();
}

void dutils_work_pool::add_ref() noexcept
{
    ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void dutils_work_pool::release() noexcept
{
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool dutils_work_pool::submit(const work_item* items, uint64_t count)
{
    if (count == 0)
        return true;
    if (items == nullptr || count > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return false;
    {
        std::lock_guard lock(queue_mutex_);
        if (stopping_)
            return false;
        queue_.insert(queue_.end(), items, items + count);
    }
    post(static_cast<int64_t>(count));
    return true;
}

void dutils_work_pool::post(int64_t count) noexcept
{
    pending_.fetch_add(count, std::memory_order_release);
    // Cheap when no worker sleeps: the wake-up is only a check then.
    if (count == 1)
        pending_.notify_one();
    else
        pending_.notify_all();
}

bool dutils_work_pool::try_claim() noexcept
{
    int64_t available = pending_.load(std::memory_order_acquire);
    while (available > 0)
        if (pending_.compare_exchange_weak(available, available - 1, std::memory_order_acquire))
            return true;
    return false;
}

bool dutils_work_pool::take(work_item& item)
{
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty())
        return false;
    item = queue_.front();
    queue_.pop_front();
    return true;
}

void dutils_work_pool::drain()
{
    work_item item;
    while (take(item) && item.function != nullptr)
        item.function(item.argument);
}

void dutils_work_pool::wait_for_pending()
{
    // Stripes of one image arrive back to back: a short spin on plain loads
    // catches them without the cost of a futex sleep and wake-up; then the
    // worker sleeps until an item is posted.
    for (int i = 0; i < spin_rounds; ++i) {
        if (pending_.load(std::memory_order_relaxed) > 0 && try_claim())
            return;
        __builtin_ia32_pause();
    }
    while (!try_claim())
        pending_.wait(0, std::memory_order_relaxed);
}

void dutils_work_pool::worker_main(std::stop_token stop, uint64_t index)
{
    if (!name_prefix_.empty())
        gds_helper::set_thread_name(name_prefix_ + std::to_string(index % 100));
    while (!stop.stop_requested()) {
        wait_for_pending();
        if (stop.stop_requested())
            break;
        work_item item;
        if (take(item) && item.function != nullptr)
            item.function(item.argument);
    }
    // Items queued before shutdown still run.
    drain();
}

void dutils_work_pool::set_priority(int32_t priority) noexcept
{
    for (std::jthread& worker : workers_) {
        int policy = 0;
        sched_param param{};
        const pthread_t handle = worker.native_handle();
        if (pthread_getschedparam(handle, &policy, &param) != 0)
            continue;
        param.sched_priority = priority;
        // A priority the policy or the process's rights do not allow is
        // ignored: the pool then runs at the priority it has.
        (void)pthread_setschedparam(handle, policy, &param);
    }
}

} // namespace parallel_dutil

work_pool_ref create_work_pool(const pool_create_params& params)
{
    return work_pool_ref::adopt(new parallel_dutil::dutils_work_pool(params));
}

work_pool_ref get_shared_work_pool()
{
    std::lock_guard lock(shared_pool_mutex);
    if (!shared_pool) {
        pool_create_params params;
        params.name = "dutils";
        shared_pool = create_work_pool(params);
    }
    return shared_pool;
}

void set_shared_work_pool(work_pool_ref pool) noexcept
{
    // The old pool is released outside the lock: its last release joins its
    // workers, which must not hold up a concurrent get_shared_work_pool.
    {
        std::lock_guard lock(shared_pool_mutex);
        std::swap(shared_pool, pool);
    }
    pool.reset();
}

} // namespace img_pipe
