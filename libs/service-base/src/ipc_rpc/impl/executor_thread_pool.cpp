// Executor workers: a task queue woken one worker per post, with a draining stop.
#include "ipc_rpc/impl/executor_thread_pool.h"

#include "gds_helper/log/log.h"
#include "gds_helper/thread_name.h"

#include <fmt/format.h>

#include <exception>

namespace ipc_rpc {

std::shared_ptr<executor_thread_pool_interface> make_executor_thread_pool(std::string prefix, std::size_t count)
{
    return std::make_shared<impl::executor_thread_pool>(std::move(prefix), count);
}

namespace impl {

executor_thread_pool::executor_thread_pool(std::string prefix, std::size_t count)
    : state_(std::make_shared<shared_state>())
{
    state_->prefix = std::move(prefix);
    workers_.reserve(count);
    for (std::size_t index = 0; index < count; ++index)
        workers_.emplace_back([state = state_, index](std::stop_token stop) { worker_main(stop, state, index); });
}

executor_thread_pool::~executor_thread_pool()
{
    if (!workers_.empty())
        stop();
}

bool executor_thread_pool::post(std::function<void()> task)
{
    // Held here: the task may run at once on a worker that drops the pool's
    // last reference (and with it this object) before the release returns.
    const std::shared_ptr<shared_state> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->tasks.push_back(std::move(task));
    }
    state->posted.release();
    return true;
}

void executor_thread_pool::stop()
{
    for (auto& worker : workers_)
        worker.request_stop();
    // One wake-up per worker: each sees the stop after at most the tasks
    // still queued, which it drains.
    state_->posted.release_all(static_cast<int64_t>(workers_.size()));
    const auto self = std::this_thread::get_id();
    for (auto& worker : workers_) {
        if (worker.get_id() == self)
            worker.detach(); // it still holds the shared state and drains with the others
        else if (worker.joinable())
            worker.join();
    }
    workers_.clear();
}

bool executor_thread_pool::run_one(shared_state& state)
{
    std::function<void()> task;
    {
        std::lock_guard lock(state.mutex);
        if (state.tasks.empty())
            return false;
        task = std::move(state.tasks.front());
        state.tasks.pop_front();
    }
    try {
        if (task)
            task();
    } catch (const std::exception& error) {
        GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::ipc, "Executor task failed with: {}",
                error.what());
    } catch (...) {
        GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::ipc, "Executor task failed");
    }
    return true;
}

void executor_thread_pool::worker_main(std::stop_token stop, const std::shared_ptr<shared_state>& state,
                                       std::size_t index)
{
    if (!state->prefix.empty())
        gds_helper::set_thread_name(fmt::format("{}{}", state->prefix, index));
    // Only a worker that has just run a task polls before it sleeps, so an
    // idle pool spins on nothing.
    bool ran = false;
    for (;;) {
        state->posted.acquire(ran);
        if (stop.stop_requested())
            break;
        ran = run_one(*state);
    }
    while (run_one(*state)) {
    }
}

} // namespace impl
} // namespace ipc_rpc
