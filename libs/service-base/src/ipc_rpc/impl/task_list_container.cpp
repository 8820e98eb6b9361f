// Per-connection task queue: bounded, with a fair share of the executor pool
// and a close that waits for running tasks.
#include "ipc_rpc/impl/task_list_container.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"

#include <algorithm>
#include <exception>

namespace ipc_rpc::impl {

task_list_container::task_list_container(std::shared_ptr<executor_thread_pool_interface> executor,
                                         std::size_t queued_limit, std::size_t running_limit,
                                         std::function<void(std::size_t)> on_full)
    : executor_(std::move(executor)),
      queued_limit_(std::max<std::size_t>(queued_limit, 1)),
      running_limit_(std::max<std::size_t>(running_limit, 1)),
      on_full_(std::move(on_full))
{
}

bool task_list_container::push(task work, std::shared_ptr<rpc_connection_client> connection)
{
    {
        std::unique_lock lock(mutex_);
        if (!closed_ && queue_.size() >= queued_limit_) {
            if (!full_logged_ && on_full_)
                on_full_(queue_.size());
            full_logged_ = true; // once until the queue has drained to half
            room_.wait(lock, [this] { return closed_ || queue_.size() < queued_limit_; });
        }
        if (closed_)
            return false;
        queue_.push_back(std::move(work));
        if (jobs_ >= running_limit_ || paused_)
            return true; // a running job takes it when its turn comes, or resume
        ++jobs_;
    }
    post_job(std::move(connection));
    return true;
}

void task_list_container::post_job(std::shared_ptr<rpc_connection_client> connection, bool share_held)
{
    auto job = [self = shared_from_this(), connection = std::move(connection), share_held]() mutable {
        self->run_next(std::move(connection), share_held);
    };
    // The first call of a user with none running waits for no other user's.
    if (!share_held && slots_ && slots_->claim_first(uid_))
        executor_->post_first(std::move(job));
    else
        executor_->post(std::move(job));
}

void task_list_container::run_next(std::shared_ptr<rpc_connection_client> connection, bool share_held)
{
    // The share is asked for before anything else, also by a job whose list
    // closed meanwhile: asking ends the first-call claim the job may carry.
    if (slots_ && !share_held &&
        !slots_->take_or_park(uid_, this,
                              [self = shared_from_this(), connection] { self->post_job(connection, true); })) {
        // Posted again, holding the share, once another task of the user
        // ends; unless the list closed meanwhile, after its close looked.
        if (closed())
            withdraw_parked();
        return;
    }
    // The share goes back whatever this job does.
    struct share_back {
        user_run_slots* slots;
        uid_t uid;
        ~share_back()
        {
            if (slots != nullptr)
                slots->give_back(uid);
        }
    } const give_back{slots_.get(), uid_};
    task work;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || paused_ || queue_.empty()) {
            --jobs_;
            return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
        if (queue_.size() <= queued_limit_ / 2)
            full_logged_ = false;
    }
    room_.notify_one();
    {
        std::shared_lock running(running_);
        if (!closed())
            try {
                work(connection);
            } catch (const std::exception& error) { // a reply that could not be sent
                GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::ipc,
                                "RPC task failed with: {}", error.what());
            }
    }
    work = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || paused_ || queue_.empty()) {
            --jobs_;
            return;
        }
    }
    // Behind whatever the other connections have queued meanwhile.
    post_job(std::move(connection));
}

void task_list_container::close_queue()
{
    std::deque<task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    room_.notify_all();
    withdraw_parked();
}

void task_list_container::withdraw_parked()
{
    // A job parked for the user's share would find the list closed only
    // once the share frees, holding the connection until then.
    if (!slots_)
        return;
    const std::size_t withdrawn = slots_->withdraw(uid_, this);
    std::lock_guard lock(mutex_);
    jobs_ -= std::min(jobs_, withdrawn);
}

void task_list_container::close()
{
    close_queue();
    std::unique_lock running(running_);
}

void task_list_container::pause()
{
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void task_list_container::resume(std::weak_ptr<rpc_connection_client> connection)
{
    std::size_t jobs = 0;
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
        if (closed_)
            return;
        jobs = std::min(running_limit_ - std::min(jobs_, running_limit_), queue_.size());
        jobs_ += jobs;
    }
    for (std::size_t i = 0; i < jobs; ++i)
        executor_->post([self = shared_from_this(), connection] {
            if (std::shared_ptr<rpc_connection_client> held = connection.lock()) {
                self->run_next(std::move(held));
                return;
            }
            std::lock_guard lock(self->mutex_);
            --self->jobs_;
        });
}

bool task_list_container::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

bool task_list_container::idle() const
{
    std::lock_guard lock(mutex_);
    return !closed_ && !paused_ && queue_.empty();
}

std::size_t task_list_container::queued() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

} // namespace ipc_rpc::impl
