// The handle table: add, find, remove and the dump of what is left.
#include "gentl_producer/HandleMap.h"

#include "gentl_producer/ApiTrace.h"
#include "gds_helper/log/log.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

namespace GenTL::Producer {

namespace {

/// The last handle given; process-wide, so a GCCloseLib and a new GCInitLib
/// never give an old number again either.
std::atomic<std::uintptr_t> last_handle{0};

} // namespace

void* HandleMap::new_handle() noexcept
{
    return reinterpret_cast<void*>(last_handle.fetch_add(1, std::memory_order_relaxed) + 1);
}

void* HandleMap::add(std::string name, const std::shared_ptr<IHandleTarget>& target, HandleType type)
{
    std::unique_lock lock(mutex_);
    // Counted under the lock: entries are appended in handle order.
    void* handle = new_handle();
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    std::erase_if(entries_, [](const Entry& entry) { return entry.target.expired(); });
    entries_.push_back(Entry{handle, std::move(name), target, static_cast<int32_t>(type),
                             std::make_shared<CallGate>(&HandleMap::erase_emptied, this)});
    target->handle_value_.store(value, std::memory_order_release);
    return handle;
}

std::vector<HandleMap::Entry>::const_iterator HandleMap::locate(const void* handle) const noexcept
{
    const auto it = std::ranges::lower_bound(entries_, reinterpret_cast<std::uintptr_t>(handle), std::less<>{},
                                             [](const Entry& entry) {
                                                 return reinterpret_cast<std::uintptr_t>(entry.handle);
                                             });
    return it != entries_.end() && it->handle == handle ? it : entries_.end();
}

std::pair<std::shared_ptr<IHandleTarget>, int32_t> HandleMap::find(const void* handle) const
{
    std::shared_lock lock(mutex_);
    const auto it = locate(handle);
    if (it == entries_.end())
        return {nullptr, 0};
    // The object may die between the check in locate and here: lock() then
    // yields an empty reference, which the caller treats as a dead handle.
    return {it->target.lock(), it->type};
}

bool HandleMap::has_live_entry(const void* handle) const
{
    std::shared_lock lock(mutex_);
    const auto it = locate(handle);
    return it != entries_.end() && !it->target.expired();
}

const HandleMap::Entry* HandleMap::find_unlocked(const void* handle) const noexcept
{
    const auto it = locate(handle);
    return it == entries_.end() ? nullptr : &*it;
}

HandleMap::Entered HandleMap::enter(const void* handle) const
{
    Entered entered;
    CallTicket refused;
    {
        std::shared_lock lock(mutex_);
        const auto it = locate(handle);
        if (it == entries_.end())
            return entered;
        // The gate first, the owning reference only once inside: a call
        // refused by a close must never hold the last reference to a module
        // whose parent is going (its destructor would run on this thread,
        // after the parent).
        entered.ticket = CallTicket(it->gate);
        if (!entered.ticket)
            return entered;
        entered.type = it->type;
        entered.target = it->target.lock();
        if (!entered.target)
            refused = std::move(entered.ticket);
    }
    // `refused` leaves its gate here, with the map unlocked.
    return entered;
}

bool HandleMap::close(const void* handle, const std::function<void()>& wake)
{
    std::shared_ptr<CallGate> gate;
    {
        std::unique_lock lock(mutex_);
        const auto it = locate(handle);
        if (it == entries_.end())
            return false;
        gate = it->gate;
        gate->shut();
    }
    if (wake)
        wake();
    if (gate->wait_until_left())
        erase_gate(gate.get());
    return true;
}

void HandleMap::erase_emptied(void* map, const CallGate* gate)
{
    static_cast<HandleMap*>(map)->erase_gate(gate);
}

void HandleMap::erase_gate(const CallGate* gate)
{
    std::unique_lock lock(mutex_);
    // Another closer of the same handle may have erased it already.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.gate.get() == gate; });
}

size_t HandleMap::dump()
{
    namespace level = gds_helper::log::level;
    std::unique_lock lock(mutex_);
    const size_t count = entries_.size();
    if (count == 0)
        return 0;
    if (spdlog::logger* logger = general_logger(level::warn)) {
        logger->warn("{} handles left alive:", count);
        for (const Entry& entry : entries_) {
            // No owning reference is taken here: dropping the last one would
            // run a destructor under this lock.
            if (!entry.target.expired())
                logger->warn("  {} @ {}", entry.name, fmt::ptr(entry.handle));
            else
                logger->warn("  {} (dead)", entry.name);
        }
    }
    return count;
}

void HandleMap::clear()
{
    std::vector<Entry> dropped;
    {
        std::unique_lock lock(mutex_);
        dropped.swap(entries_);
    }
}

size_t HandleMap::size() const
{
    std::shared_lock lock(mutex_);
    return entries_.size();
}

size_t dump_handle_map(HandleMap& map)
{
    return map.dump();
}

} // namespace GenTL::Producer
