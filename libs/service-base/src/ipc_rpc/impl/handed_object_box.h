// The client's store of descriptors the service handed over on the control
// socket, each under its token, until the code that learnt the token from a
// call result takes it. The descriptor may arrive just after the call's
// result (the two travel different ways), so taking waits a little. A
// service that hands over many objects nobody takes fills the box: the
// oldest are closed.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <system_error>
#include <utility>

namespace ipc_rpc::impl {

class handed_object_box {
public:
    static constexpr std::size_t capacity = 64;

    /// From the control socket's thread.
    void put(uint64_t token, impl_linux::unique_fd descriptor);
    /// ETIMEDOUT when nothing arrived under `token` within `limit`,
    /// ECONNABORTED once the connection has ended.
    std::expected<impl_linux::unique_fd, std::error_code> take(uint64_t token, std::chrono::milliseconds limit);
    /// The connection ended: every held descriptor is closed, waiters return.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<uint64_t, impl_linux::unique_fd>> held_;
    bool closed_ = false;
};

} // namespace ipc_rpc::impl
