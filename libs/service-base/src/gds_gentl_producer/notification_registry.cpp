// Registration, dispatch and release of notification handlers.
#include "gds_gentl_producer/notification_registry.h"

#include "gds_helper/log/log.h"

#include <exception>

namespace gds_producer {

namespace {

namespace log = gds_helper::log;

// A handler's exception must never reach the RPC receive thread or a pool
// thread's entry: it is reported and the notification counts as handled.
void call_guarded(const std::function<void()>& function) noexcept
{
    try {
        function();
    } catch (const std::exception& error) {
        GDS_LOG(log::level::error, log::channel::def, "A notification handler failed: {}", error.what());
    } catch (...) {
        GDS_LOG(log::level::error, log::channel::def, "A notification handler failed with an unknown exception");
    }
}

} // namespace

notification_registry::notification_registry(std::weak_ptr<ipc_rpc::executor_thread_pool_interface> pool)
    : pool_(std::move(pool))
{
}

void notification_registry::dispatch(uint64_t id)
{
    // Held shared until the last handler returns, so adding or removing handlers waits for a
    // running dispatch, while dispatches of different ids can overlap.
    std::shared_lock registry_lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    id_entry& entry = *found->second;
    // Two dispatches of the same id run one after the other.
    std::lock_guard id_lock(entry.mutex);
    for (const handler_entry& handler : entry.handlers)
        call_guarded(handler.function);
}

void notification_registry::forget_pool()
{
    std::unique_lock lock(mutex_);
    pool_.reset();
}

std::weak_ptr<ipc_rpc::executor_thread_pool_interface> notification_registry::pool() const
{
    std::shared_lock lock(mutex_);
    return pool_;
}

void notification_registry::add_handler(uint64_t id, const notification_entry* owner, std::function<void()> function)
{
    // Exclusive, because looking up a new id inserts it into the map. The entry stays there even
    // after its last handler is removed.
    std::unique_lock registry_lock(mutex_);
    auto& slot = entries_[id];
    if (!slot)
        slot = std::make_unique<id_entry>();
    std::lock_guard id_lock(slot->mutex);
    slot->handlers.push_back({owner, std::move(function)});
}

void notification_registry::remove_owner(const notification_entry* owner)
{
    // Gaining the exclusive lock means no dispatch is under way, so once this returns none of the
    // owner's functions can be called again. All ids are searched because one owner may have
    // registered under several.
    std::unique_lock registry_lock(mutex_);
    for (auto& [id, entry] : entries_) {
        std::lock_guard id_lock(entry->mutex);
        std::erase_if(entry->handlers, [owner](const handler_entry& handler) { return handler.owner == owner; });
    }
}

std::shared_ptr<notification_entry::proxy_obj> notification_entry::install(std::function<void()> handler)
{
    auto proxy = std::make_shared<proxy_obj>();
    proxy->pool = registry_.pool();
    proxy->handler = std::move(handler);
    // Declared outside the block so that the old proxy, and whatever its handler captured, is
    // destroyed after proxy_mutex_ is free.
    std::shared_ptr<proxy_obj> previous;
    {
        std::lock_guard lock(proxy_mutex_);
        previous = std::exchange(proxy_, proxy);
    }
    // The previous registration's functions stay stored until release(); they
    // find their proxy gone once this last reference drops.
    return proxy;
}

// Static and given only a weak reference, so a task still queued after its notification_entry is
// gone finds no proxy and does nothing.
void notification_entry::run_handler(const std::weak_ptr<proxy_obj>& weak, bool clear_queued)
{
    const auto proxy = weak.lock();
    if (!proxy)
        return;
    // Held while the handler runs: runs of one registration never overlap, and release() waits
    // here for the current one.
    std::lock_guard lock(proxy->mutex);
    // Cleared before the handler runs, so a notification arriving during the run queues another
    // one and is not lost.
    if (clear_queued)
        proxy->queued.store(false);
    // Empty if release() took the handler after this call had already locked the proxy.
    if (proxy->handler)
        call_guarded(proxy->handler);
}

bool notification_entry::post_run(const std::shared_ptr<proxy_obj>& proxy, std::weak_ptr<proxy_obj> weak,
                                  bool clear_queued)
{
    // False covers a pool that is gone, a refused post and an exception, so the caller can undo
    // its queued claim in each case.
    const auto pool = proxy->pool.lock();
    if (!pool)
        return false;
    try {
        return pool->post([weak = std::move(weak), clear_queued] { run_handler(weak, clear_queued); });
    } catch (const std::exception& error) {
        GDS_LOG(log::level::error, log::channel::def, "Failed to queue a notification handler: {}", error.what());
        return false;
    }
}

void notification_entry::register_notification(uint64_t id, std::function<void()> handler)
{
    // The shared pointer returned by install() is dropped here, which leaves proxy_ as the lasting
    // owner of the registration.
    std::weak_ptr<proxy_obj> weak = install(std::move(handler));
    registry_.add_handler(id, this, [weak] { run_handler(weak, false); });
}

void notification_entry::register_for_pool(uint64_t id, std::function<void()> handler)
{
    std::weak_ptr<proxy_obj> weak = install(std::move(handler));
    registry_.add_handler(id, this, [weak] {
        // Only the posting happens on the dispatching thread; the handler itself runs later
        // through run_handler().
        if (const auto proxy = weak.lock())
            post_run(proxy, weak, false);
    });
}

void notification_entry::register_for_pool_unique_queued(uint64_t id, std::function<void()> handler)
{
    std::weak_ptr<proxy_obj> weak = install(std::move(handler));
    registry_.add_handler(id, this, [weak] {
        const auto proxy = weak.lock();
        if (!proxy)
            return;
        // Claimed before posting: a flag set after the post could land after
        // the task already ran and cleared it, silencing this source for good.
        bool idle = false;
        // Only the notification that turns the flag from false to true posts. Of three arriving
        // before the task starts, the first posts and the other two are covered by that run.
        if (!proxy->queued.compare_exchange_strong(idle, true))
            return;
        // Without a task nobody else would clear the flag, and every later notification would be
        // dropped.
        if (!post_run(proxy, weak, true))
            proxy->queued.store(false);
    });
}

void notification_entry::release()
{
    std::shared_ptr<proxy_obj> proxy;
    {
        std::lock_guard lock(proxy_mutex_);
        // Makes a repeated call, such as the destructor's after an explicit release(), do nothing.
        // The mutex is freed before remove_owner() waits for the registry, since a running handler
        // may call registered(), which needs it.
        if (!proxy_)
            return;
    }
    // The stored functions go first, so no dispatch can post new runs; emptying the proxy below
    // then deals with runs already queued.
    registry_.remove_owner(this);
    {
        std::lock_guard lock(proxy_mutex_);
        proxy = std::move(proxy_);
    }
    // A concurrent release() may have taken the proxy between the two locks.
    if (!proxy)
        return;
    std::function<void()> handler;
    {
        // Waits for a run in progress on a pool thread. Later runs find the handler empty.
        std::lock_guard lock(proxy->mutex);
        handler = std::move(proxy->handler);
        proxy->handler = nullptr;
    }
    // Destroyed outside the proxy's mutex: a handler's captures may own
    // objects whose destructors take locks of their own.
}

bool notification_entry::registered() const
{
    std::lock_guard lock(proxy_mutex_);
    return proxy_ != nullptr;
}

} // namespace gds_producer
