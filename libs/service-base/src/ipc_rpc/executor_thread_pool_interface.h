// Where the RPC layer runs work that must not block its receive threads: the
// registered functions a peer calls, and (in the producer) the handlers of
// notifications. A pool is shared by everything that posts to it; its owner
// stops it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ipc_rpc {

class executor_thread_pool_interface {
public:
    virtual ~executor_thread_pool_interface() = default;

    /// Queues a task; tasks start in posting order. Always true.
    virtual bool post(std::function<void()> task) = 0;
    /// Queues a task of a user that holds no running task, before every
    /// queued one; a pool with a bound on its threads adds one for it when
    /// none is free, whatever that bound (see executor_thread_pool).
    virtual bool post_first(std::function<void()> task) { return post(std::move(task)); }
};

/// A pool of `count` threads named "{prefix}{index}" (unnamed for an empty
/// prefix). Destroying it runs every task posted before, then joins.
std::shared_ptr<executor_thread_pool_interface> make_executor_thread_pool(std::string prefix, std::size_t count);

} // namespace ipc_rpc
