// Keyed callback lists with removals deferred while they are being notified.
#include "gds_service/listener_list.h"

#include <algorithm>

namespace gds_service {

void listener_list::add(std::uint64_t key, callback function)
{
    std::lock_guard lock(mutex_);
    entries_.push_back({key, std::move(function)});
}

void listener_list::remove(std::uint64_t key)
{
    std::lock_guard lock(mutex_);
    if (notifying_) {
        pending_removals_.push_back(key);
        return;
    }
    std::erase_if(entries_, [key](const entry& e) { return e.key == key; });
}

void listener_list::notify()
{
    std::lock_guard lock(mutex_);
    const bool outermost = !notifying_;
    notifying_ = true;
    // By index over the entries present at the start: a callback may append
    // (which moves the vector) and must not see its own addition called now.
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < count && i < entries_.size(); ++i) {
        if (removal_pending(entries_[i].key))
            continue;
        // A copy: the callback may grow the vector and move the original away.
        const callback function = entries_[i].function;
        if (function)
            function();
    }
    if (outermost) {
        notifying_ = false;
        apply_pending_removals();
    }
}

std::size_t listener_list::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void listener_list::apply_pending_removals()
{
    if (pending_removals_.empty())
        return;
    std::erase_if(entries_, [this](const entry& e) { return removal_pending(e.key); });
    pending_removals_.clear();
}

bool listener_list::removal_pending(std::uint64_t key) const
{
    return std::find(pending_removals_.begin(), pending_removals_.end(), key) != pending_removals_.end();
}

} // namespace gds_service
