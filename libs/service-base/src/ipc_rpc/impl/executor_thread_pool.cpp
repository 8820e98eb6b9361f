// Executor workers: a task queue woken one worker per post, a pool that grows
// while every worker is busy and shrinks when the rush is over, and a
// draining stop.
#include "ipc_rpc/impl/executor_thread_pool.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/thread_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

namespace ipc_rpc {

std::shared_ptr<executor_thread_pool_interface> make_executor_thread_pool(std::string prefix, std::size_t count)
{
    return std::make_shared<impl::executor_thread_pool>(std::move(prefix), count);
}

namespace impl {

executor_thread_pool::executor_thread_pool(std::string prefix, std::size_t count, std::size_t max_count,
                                           std::chrono::milliseconds idle_end)
    : state_(std::make_shared<shared_state>())
{
    state_->prefix = std::move(prefix);
    state_->fixed = std::max<std::size_t>(count, 1);
    state_->max = std::max(max_count, state_->fixed);
    state_->idle_end = idle_end;
    try {
        std::lock_guard lock(state_->mutex);
        for (std::size_t index = 0; index < state_->fixed; ++index)
            (void)add_worker(state_, index, true);
    } catch (const std::system_error&) {
        stop(); // the workers that did start
        throw;
    }
}

executor_thread_pool::~executor_thread_pool()
{
    stop();
}

bool executor_thread_pool::add_worker(const std::shared_ptr<shared_state>& state, std::size_t index, bool fixed)
{
    worker& added = state->workers.emplace_back();
    added.index = index;
    try {
        added.thread = std::jthread([state, self = &added, index, fixed](std::stop_token stop) {
            worker_main(stop, state, self, index, fixed);
        });
    } catch (const std::system_error& error) {
        state->workers.pop_back();
        if (fixed)
            throw;
        // The task waits for a worker that is there: the pool is only slower.
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::ipc,
                        "Executor pool could not add a thread: {}", error.what());
        return false;
    }
    ++state->live;
    return true;
}

bool executor_thread_pool::post(std::function<void()> task)
{
    return queue(std::move(task), false);
}

bool executor_thread_pool::post_first(std::function<void()> task)
{
    return queue(std::move(task), true);
}

bool executor_thread_pool::queue(std::function<void()> task, bool first)
{
    // Held here: the task may run at once on a worker that drops the pool's
    // last reference (and with it this object) before the release returns.
    const std::shared_ptr<shared_state> state = state_;
    std::list<worker> ended;
    {
        std::lock_guard lock(state->mutex);
        if (first) {
            state->tasks.push_front({std::move(task), true});
            ++state->firsts;
        } else {
            state->tasks.push_back({std::move(task), false});
        }
        // Every worker that is not inside a task will take one queued task;
        // a task beyond them would wait for a task to end, which may take
        // as long as a camera does.
        const std::size_t busy = std::min(state->busy.load(std::memory_order_acquire), state->live);
        const std::size_t bound = first ? state->max + state->firsts : state->max;
        if (!state->stopping && state->live < bound && state->tasks.size() > state->live - busy) {
            for (auto it = state->workers.begin(); it != state->workers.end();) {
                const auto next = std::next(it);
                if (it->ended)
                    ended.splice(ended.end(), state->workers, it);
                it = next;
            }
            // The lowest name no running worker has.
            std::vector<bool> named(std::max(state->max, state->live + 1), false);
            std::size_t index = 0;
            for (const worker& running : state->workers)
                if (running.index < named.size())
                    named[running.index] = true;
            while (index < named.size() && named[index])
                ++index;
            (void)add_worker(state, index, false);
        }
    }
    state->posted.release();
    for (worker& gone : ended)
        gone.thread.join(); // it has left its loop already
    return true;
}

void executor_thread_pool::stop()
{
    const std::shared_ptr<shared_state> state = state_;
    std::list<worker> all;
    {
        std::lock_guard lock(state->mutex);
        if (state->stopping)
            return;
        state->stopping = true;
        for (worker& running : state->workers)
            running.thread.request_stop();
        // From now on no worker touches its entry: an idle one no longer ends.
        all.splice(all.end(), state->workers);
    }
    // One wake-up per worker: each sees the stop after at most the tasks
    // still queued, which it drains.
    state->posted.release_all(static_cast<int64_t>(all.size()));
    const auto self = std::this_thread::get_id();
    for (worker& running : all) {
        if (running.thread.get_id() == self)
            running.thread.detach(); // it still holds the shared state and drains with the others
        else if (running.thread.joinable())
            running.thread.join();
    }
}

std::size_t executor_thread_pool::workers() const
{
    std::lock_guard lock(state_->mutex);
    return state_->stopping ? 0 : state_->live;
}

bool executor_thread_pool::run_one(shared_state& state)
{
    std::function<void()> task;
    bool first = false;
    {
        std::lock_guard lock(state.mutex);
        if (state.tasks.empty())
            return false;
        task = std::move(state.tasks.front().run);
        first = state.tasks.front().first;
        state.tasks.pop_front();
        state.busy.fetch_add(1, std::memory_order_acq_rel);
    }
    try {
        if (task)
            task();
    } catch (const std::exception& error) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::ipc, "Executor task failed with: {}",
                        error.what());
    } catch (...) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::ipc, "Executor task failed");
    }
    task = nullptr; // what it captured goes while the worker still counts as busy
    if (first) {
        std::lock_guard lock(state.mutex);
        --state.firsts;
    }
    state.busy.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

bool executor_thread_pool::end_if_surplus(shared_state& state, worker* self)
{
    std::lock_guard lock(state.mutex);
    if (state.stopping || state.live <= state.max + state.firsts)
        return false;
    self->ended = true;
    --state.live;
    return true;
}

bool executor_thread_pool::end_if_idle(shared_state& state, worker* self)
{
    std::lock_guard lock(state.mutex);
    if (state.stopping || !state.tasks.empty())
        return false;
    self->ended = true;
    --state.live;
    return true;
}

void executor_thread_pool::worker_main(std::stop_token stop, const std::shared_ptr<shared_state>& state,
                                       worker* self, std::size_t index, bool fixed)
{
    if (!state->prefix.empty())
        gds_helper::set_thread_name(fmt::format("{}{}", state->prefix, index));
    // Only a worker that has just run a task polls before it sleeps, so an
    // idle pool spins on nothing.
    bool ran = false;
    for (;;) {
        if (fixed) {
            state->posted.acquire(ran);
        } else if (!state->posted.acquire_until(ran, std::chrono::steady_clock::now() + state->idle_end)) {
            if (end_if_idle(*state, self))
                return; // the entry is the pool's now: joined by a later post or the stop
            ran = false;
            continue;
        }
        if (stop.stop_requested())
            break;
        ran = run_one(*state);
        if (ran && !fixed && end_if_surplus(*state, self))
            return; // as an idle one: joined by a later post or the stop
    }
    while (run_one(*state)) {
    }
}

} // namespace impl
} // namespace ipc_rpc
