// Turns the one notification callback of the producer's RPC connection into
// any number of handlers. Objects register a function for a notification id
// through a notification_entry, which keeps the registration alive; a handler
// runs on the dispatching thread ("clt-ipc-recv"), or is posted to the
// system's executor pool, optionally with at most one run waiting at a time.
//
// Lock order: registry, then an id's list, then (inside a stored function) a
// registration's proxy. A direct handler runs while the registry is held
// shared, so it must not register or release in the same registry; no
// handler may release its own registration. After release() returns the
// handler is not running and is never called again. Queued pool tasks hold
// only weak references and may outlive the registry.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace gds_producer {

/// The id the system dispatches itself when the service ends its connection;
/// never one the service may signal (the system drops it from the service).
inline constexpr uint64_t service_lost_notification_id = ~uint64_t{0};

class notification_entry;

class notification_registry {
public:
    explicit notification_registry(std::weak_ptr<ipc_rpc::executor_thread_pool_interface> pool);
    notification_registry(const notification_registry&) = delete;
    notification_registry& operator=(const notification_registry&) = delete;

    /// Calls the stored functions of `id` in registration order; an id
    /// nobody registered calls nothing.
    void dispatch(uint64_t id);

    /// Drops the pool reference: from now on the pool modes post nothing.
    void forget_pool();

private:
    friend class notification_entry;

    struct handler_entry {
        const notification_entry* owner = nullptr;
        std::function<void()> function;
    };
    struct id_entry {
        std::recursive_mutex mutex;
        std::vector<handler_entry> handlers;
    };

    void add_handler(uint64_t id, const notification_entry* owner, std::function<void()> function);
    void remove_owner(const notification_entry* owner);
    std::weak_ptr<ipc_rpc::executor_thread_pool_interface> pool() const;

    mutable std::shared_mutex mutex_;
    std::map<uint64_t, std::unique_ptr<id_entry>> entries_;
    std::weak_ptr<ipc_rpc::executor_thread_pool_interface> pool_;
};

class notification_entry {
public:
    explicit notification_entry(notification_registry& registry) noexcept : registry_(registry) {}
    ~notification_entry() { release(); }
    notification_entry(const notification_entry&) = delete;
    notification_entry& operator=(const notification_entry&) = delete;

    /// The handler runs on the dispatching thread.
    void register_notification(uint64_t id, std::function<void()> handler);
    /// Every notification posts one run of the handler to the pool.
    void register_for_pool(uint64_t id, std::function<void()> handler);
    /// A notification posts a run only while no earlier run of this
    /// registration waits in the pool.
    void register_for_pool_unique_queued(uint64_t id, std::function<void()> handler);
    /// Ends the registration; waits for a running handler.
    void release();

    bool registered() const;

private:
    struct proxy_obj {
        std::weak_ptr<ipc_rpc::executor_thread_pool_interface> pool;
        std::function<void()> handler;
        std::mutex mutex;
        std::atomic<bool> queued{false};
    };

    std::shared_ptr<proxy_obj> install(std::function<void()> handler);
    static void run_handler(const std::weak_ptr<proxy_obj>& weak, bool clear_queued);
    static bool post_run(const std::shared_ptr<proxy_obj>& proxy, std::weak_ptr<proxy_obj> weak, bool clear_queued);

    notification_registry& registry_;
    mutable std::mutex proxy_mutex_;
    std::shared_ptr<proxy_obj> proxy_;
};

} // namespace gds_producer
