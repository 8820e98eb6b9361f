// Polling clock of a document's PollingTime nodes.
#include "genicam_parser/impl/polling_list.h"

#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/inode.h"

#include <algorithm>

namespace GenICam::impl {

// Counts down a remaining time per node, in whatever unit the caller uses for both interval and
// elapsed time. A blocked entry is skipped and its countdown stands still until update_blocked or
// reset restarts it. The first due time is one full interval after the node is added.
void polling_list::add(IEval* node, std::uint64_t interval)
{
    entries_.push_back({node, interval, interval, false});
}

void polling_list::update_blocked()
{
    const std::lock_guard lock(mutex_);
    for (entry& item : entries_) {
        // Called with the mutex held, so this query must not lead back into the list.
        const bool blocked = item.node->get_inode()->is_polling_blocked();
        if (blocked == item.blocked) {
            continue;
        }
        item.blocked = blocked;
        if (!blocked) {
            item.remaining = item.interval;
        }
    }
}

void polling_list::reset()
{
    const std::lock_guard lock(mutex_);
    for (entry& item : entries_) {
        // Set without asking the node; one that is still blocked is caught by poll when its
        // interval runs out.
        item.blocked = false;
        item.remaining = item.interval;
    }
}

std::uint64_t polling_list::poll(std::uint64_t elapsed)
{
    std::vector<IEval*> due;
    std::uint64_t next = never;
    {
        const std::lock_guard lock(mutex_);
        for (entry& item : entries_) {
            if (item.blocked) {
                continue;
            }
            // An entry whose remaining time equals the elapsed time is due. With interval 1000,
            // poll(400) leaves 600; a following poll(700) fires and starts again at 1000, not 900.
            if (elapsed < item.remaining) {
                item.remaining -= elapsed;
                next = std::min(next, item.remaining);
                continue;
            }
            // What elapsed beyond the due time is not carried over.
            item.remaining = item.interval;
            // Asked again at the due time, since the node may have become blocked without a call
            // to update_blocked.
            if (item.node->get_inode()->is_polling_blocked()) {
                item.blocked = true;
                continue;
            }
            due.push_back(item.node);
            next = std::min(next, item.interval);
        }
    }
    for (IEval* node : due) {
        node->on_polled();
    }
    return next;
}

} // namespace GenICam::impl
