// The closer thread and its bounded queue.
#include "ipc_rpc/linux/descriptor_closer.h"

#include "gds_helper/log/log.h"
#include "gds_helper/thread_name.h"

namespace ipc_rpc::impl_linux {
namespace {

namespace glog = gds_helper::log;

} // namespace

descriptor_closer::descriptor_closer(bound_set bounds)
    : bounds_(bounds), thread_([this](std::stop_token stop) { closer_main(std::move(stop)); })
{
}

descriptor_closer::~descriptor_closer()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
}

descriptor_closer::outcome descriptor_closer::close_later(unique_fd descriptor, uid_t uid)
{
    if (!descriptor)
        return outcome::queued;
    bool over = false;
    {
        std::lock_guard lock(mutex_);
        std::size_t& of_uid = by_uid_[uid];
        over = of_uid >= bounds_.per_uid || total_ >= bounds_.total;
        ++of_uid;
        ++total_;
        queue_.emplace_back(uid, std::move(descriptor));
        if (over && !full_logged_) {
            full_logged_ = true;
            GDS_LOG(glog::level::warn, glog::channel::def,
                    "{} descriptors handed over by clients wait to be closed ({} of uid {}), more than the service "
                    "queues: a close is blocked (a lingering socket or an unanswered file system). The client that "
                    "hands over more is closed, and its user's new connections are refused until they are closed.",
                    total_, of_uid, uid);
        }
    }
    wake_.notify_one();
    return over ? outcome::over_bound : outcome::queued;
}

bool descriptor_closer::admits(uid_t uid) const
{
    std::lock_guard lock(mutex_);
    const auto found = by_uid_.find(uid);
    return found == by_uid_.end() || found->second < bounds_.per_uid;
}

std::size_t descriptor_closer::waiting() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

void descriptor_closer::closer_main(std::stop_token stop)
{
    gds_helper::set_thread_name("srv-fd-closer");
    std::unique_lock lock(mutex_);
    for (;;) {
        // What waits is closed before the thread ends, so no descriptor stays.
        wake_.wait(lock, stop, [&] { return !queue_.empty(); });
        if (queue_.empty())
            return;
        auto [uid, descriptor] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        descriptor.reset(); // may block: this thread serves nobody else
        lock.lock();
        if (const auto found = by_uid_.find(uid); found != by_uid_.end() && --found->second == 0)
            by_uid_.erase(found);
        --total_;
        if (total_ == 0)
            full_logged_ = false;
    }
}

} // namespace ipc_rpc::impl_linux
