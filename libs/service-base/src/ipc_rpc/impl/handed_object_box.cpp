// Descriptors handed over by the service, kept until taken.
#include "ipc_rpc/impl/handed_object_box.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/linux/futex_wake.h"

#include <algorithm>

namespace ipc_rpc::impl {

void handed_object_box::put(uint64_t token, impl_linux::unique_fd descriptor)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        if (held_.size() >= capacity) {
            GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::ipc,
                            "{} handed-over objects were never taken; closing the oldest (token {}).", held_.size(),
                            held_.front().first);
            held_.pop_front();
        }
        held_.emplace_back(token, std::move(descriptor));
    }
    arrived_.notify_all();
}

std::expected<impl_linux::unique_fd, std::error_code> handed_object_box::take(uint64_t token,
                                                                              std::chrono::milliseconds limit)
{
    decltype(held_)::iterator found; // set under the mutex only
    const auto arrived = [&] {
        found = std::find_if(held_.begin(), held_.end(), [&](const auto& held) { return held.first == token; });
        return closed_ || found != held_.end();
    };
    // The descriptor of a result file comes a moment after (or before) the
    // reply that names it, both sent at once by the service: a short poll
    // spares the caller a sleep and its wake-up.
    (void)futex_wake::poll([&] {
        std::lock_guard lock(mutex_);
        return arrived();
    });
    std::unique_lock lock(mutex_);
    const bool ready = arrived_.wait_for(lock, limit, arrived);
    if (found != held_.end()) {
        impl_linux::unique_fd descriptor = std::move(found->second);
        held_.erase(found);
        return descriptor;
    }
    if (closed_)
        return std::unexpected(std::make_error_code(std::errc::connection_aborted));
    (void)ready;
    return std::unexpected(std::make_error_code(std::errc::timed_out));
}

void handed_object_box::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        held_.clear();
    }
    arrived_.notify_all();
}

} // namespace ipc_rpc::impl
