// Stream transfers into caller-owned buffers, their reuse and their cancellation.
#include "libusb_wrapper/bulk_queue_stream_base.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "libusb_wrapper/device.h"
#include "libusb_wrapper/escaped_exception.h"
#include "libusb_wrapper/libusb_error.h"

namespace libusb_wrapper {

namespace {

namespace level = gds_helper::log::level;
constexpr int main_channel = gds_helper::log::channel::def;

thread_local int completion_depth = 0;

// Overdue entries whose queue went before libusb gave them back: libusb may
// still list them, so they are never freed, except by their own late
// completion. Reachable for as long as the process lives.
struct abandoned_entries {
    std::mutex mutex;
    std::vector<void*> entries;
};
abandoned_entries& abandoned_list()
{
    static auto* list = new abandoned_entries;  // never destroyed: a late completion may come at exit
    return *list;
}

constexpr std::chrono::milliseconds cancel_retry_interval{100};
// The interface is released after this share of the bound: a quarter.
constexpr int release_share_of_bound = 4;
// Beyond the bound, the time libusb gets to reap what the release ended.
constexpr std::chrono::milliseconds reap_after_release{1000};

} // namespace

bulk_queue_stream_base::bulk_queue_stream_base(device& dev, std::uint8_t endpoint, completion_function completion,
                                               transfer_ops ops)
    : device_(dev), endpoint_(endpoint), completion_(std::move(completion)), ops_(ops)
{
}

bulk_queue_stream_base::~bulk_queue_stream_base()
{
    stop();
    // A clearing the stop left behind touches this queue until it ends: a
    // synchronous request the kernel ends within its own timeout.
    while (!join_halt_clearer(cancel_bound_)) {
        GDS_LOG(level::error, main_channel,
                "The queue of endpoint 0x{:02x} is being destroyed; waiting for its halt clearing to end.", endpoint_);
    }
    std::unique_lock lock(pending_mutex_);
    // A completion the stop gave up on still runs on its thread and touches
    // this queue when it ends: it cannot be let go of here. It is this
    // queue's and its owner's code, never the device's: once the stop has
    // returned, whatever the owner's stop held while waiting is free again,
    // so a completion that waited for it ends. A line every bound names it.
    while (!cancel_done_.wait_for(lock, cancel_bound_, [this] { return pending_live_ == 0; }))
        log_waiting_for("the queue is being destroyed; waiting for completions that still run");
    pending_.clear();
    // Overdue ones are libusb's still: orphaned, unless their late completion runs now.
    auto& list = abandoned_list();
    while (!overdue_.empty()) {
        transfer_entry* entry = overdue_.back();
        int expected = overdue;
        if (!entry->stage.compare_exchange_strong(expected, orphaned)) {
            // Its late completion runs now: finish_overdue takes it off the
            // list and wakes us. Waited for as the running completions above.
            if (!cancel_done_.wait_for(lock, cancel_bound_, [&] { return overdue_.empty() || overdue_.back() != entry; })) {
                GDS_LOG(level::error, main_channel,
                        "The queue of endpoint 0x{:02x} is being destroyed; waiting for the late completion of "
                        "transfer {}.",
                        endpoint_, fmt::ptr(entry));
            }
            continue;
        }
        overdue_.pop_back();
        std::lock_guard list_lock(list.mutex);
        try {
            list.entries.push_back(entry);
        } catch (...) {
            // Without room to note it, the entry is simply never freed.
        }
    }
}

bool bulk_queue_stream_base::in_completion() noexcept
{
    return completion_depth > 0;
}

void bulk_queue_stream_base::set_stream_interface(std::uint8_t interface_number)
{
    std::lock_guard lock(pending_mutex_);
    stream_interface_ = interface_number;
}

void bulk_queue_stream_base::set_cancel_bound(std::chrono::milliseconds bound)
{
    std::lock_guard lock(pending_mutex_);
    cancel_bound_ = bound;
}

void bulk_queue_stream_base::start()
{
    started_.exchange(true);
    // A thread a stop had to leave behind ends on its own: joined before a new one.
    if (halt_clearer_.joinable() && halt_clearer_.get_stop_token().stop_requested())
        halt_clearer_.join();
    if (!halt_clearer_.joinable()) {
        {
            std::lock_guard lock(pending_mutex_);
            clearer_ended_ = false;
        }
        halt_clearer_ = std::jthread([this](std::stop_token stop) { clear_halts(std::move(stop)); });
    }
}

bool bulk_queue_stream_base::join_halt_clearer(std::chrono::milliseconds bound)
{
    if (!halt_clearer_.joinable())
        return true;
    halt_clearer_.request_stop();
    {
        std::unique_lock lock(pending_mutex_);
        if (!cancel_done_.wait_for(lock, bound, [this] { return clearer_ended_; }))
            return false;
    }
    halt_clearer_.join();  // it has left its loop: only its return is left
    return true;
}

std::unique_ptr<bulk_queue_stream_base::transfer_entry> bulk_queue_stream_base::take_entry()
{
    {
        std::lock_guard lock(free_mutex_);
        if (!free_list_.empty()) {
            auto entry = std::move(free_list_.back());
            free_list_.pop_back();
            return entry;
        }
    }
    auto entry = std::unique_ptr<transfer_entry>(new (std::nothrow) transfer_entry);
    if (!entry)
        return {};
    entry->queue = this;
    entry->transfer.reset(libusb_alloc_transfer(0));
    if (!entry->transfer)
        return {};
    return entry;
}

std::error_code bulk_queue_stream_base::queue(void* context, std::span<std::uint8_t> buffer)
{
    if (!started_)
        return std::make_error_code(std::errc::invalid_argument);
    if (stopping_)
        return std::make_error_code(std::errc::operation_canceled);
    if (buffer.size() > static_cast<std::size_t>(INT_MAX))
        return std::make_error_code(std::errc::invalid_argument);

    std::unique_ptr<transfer_entry> entry = take_entry();
    if (!entry)
        return std::make_error_code(std::errc::not_enough_memory);
    libusb_fill_bulk_transfer(entry->transfer.get(), device_.native_handle(), endpoint_, buffer.data(),
                              static_cast<int>(buffer.size()), &bulk_queue_stream_base::on_transfer_done,
                              entry.get(), 0);
    entry->context = context;
    entry->cancelled = false;
    entry->withdrawn = false;
    entry->held = false;
    entry->in_libusb = false;
    entry->cancel_result = 0;
    entry->stage.store(in_queue);

    std::lock_guard lock(pending_mutex_);
    // Checked again under the lock: a cancel that started meanwhile must see every transfer.
    if (!started_)
        return std::make_error_code(std::errc::invalid_argument);
    if (stopping_)
        return std::make_error_code(std::errc::operation_canceled);
    if (pending_.capacity() == pending_.size() && pending_live_ == pending_.size()) {
        try {
            pending_.reserve(pending_.size() + 16);
        } catch (...) {
            return std::make_error_code(std::errc::not_enough_memory);
        }
    }
    if (stall_seen_) {
        // Every transfer sent to a halted endpoint fails at once. A queue
        // from a completion (a stream refilling after a failed frame) would
        // keep transfers failing and coming back, so that the stalled ones
        // never all drained: nothing goes out until they have. The transfer
        // whose completion is running counts as back. Then transfers are
        // held for the queue's thread, which clears the halt and submits them.
        if (pending_live_ - held_.size() > completing_)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        try {
            held_.reserve(held_.size() + 1);
        } catch (...) {
            return std::make_error_code(std::errc::not_enough_memory);
        }
        entry->held = true;
    }

    std::size_t place = 0;
    while (place < pending_.size() && pending_[place] != nullptr)
        ++place;
    if (place == pending_.size())
        pending_.push_back(nullptr);
    entry->pending_place = place;
    pending_[place] = entry.get();
    ++pending_live_;
    if (entry->held) {
        held_.push_back(entry.get());  // room reserved above
        if (!clear_requested_) {
            clear_requested_ = true;
            clear_wanted_.notify_one();
        }
        entry.release();  // owned by the pending list until its completion
        return {};
    }

    const int result = ops_.submit(entry->transfer.get());
    if (result < 0) {
        const std::error_code error = libusb_error_to_errc(result);
        GDS_LOG(level::warn, main_channel, "Failed to submit transfer {}, due to: {}", fmt::ptr(entry.get()), error);
        pending_[place] = nullptr;
        --pending_live_;
        return error;  // the entry and its transfer are freed here
    }
    entry->in_libusb = true;
    entry.release();  // owned by the pending list until its completion
    return {};
}

void LIBUSB_CALL bulk_queue_stream_base::on_transfer_done(libusb_transfer* transfer) noexcept
{
    auto* entry = static_cast<transfer_entry*>(transfer->user_data);
    int expected = in_queue;
    if (!entry->stage.compare_exchange_strong(expected, completing)) {
        if (expected == overdue && entry->stage.compare_exchange_strong(expected, completing_late)) {
            // Left by a cancellation past its bound: reaped now, so nothing
            // writes into its buffer any more and the owner may have it back.
            ++completion_depth;
            entry->queue->finish_overdue(*entry);
            --completion_depth;
            return;
        }
        // Orphaned: its queue is gone. libusb is done with it now.
        auto& list = abandoned_list();
        {
            std::lock_guard lock(list.mutex);
            std::erase(list.entries, entry);
        }
        delete entry;
        return;
    }
    ++completion_depth;
    try {
        entry->queue->finish_transfer(*entry);
    } catch (...) {
        log_escaped_exception("Stream transfer completion");
    }
    --completion_depth;
}

void bulk_queue_stream_base::finish_transfer(transfer_entry& entry)
{
    libusb_transfer& transfer = *entry.transfer;
    transfer_status status = get_transfer_status(transfer);
    bool asked_back = false;
    {
        std::lock_guard lock(pending_mutex_);
        asked_back = entry.cancelled;
        if (completion_)
            ++completing_;
    }
    // The kernel ends a released interface's requests, perhaps with part of
    // their data, which libusb reports as complete when its own cancel never
    // took: they are cancelled ones, and no frame is made of their bytes.
    if (status == transfer_status::completed && asked_back && releasing_interface_.load())
        status = transfer_status::cancelled;
    if (status == transfer_status::stall)
        stall_seen_ = true;
    const std::size_t received = transfer.actual_length > 0
                                     ? std::min(static_cast<std::size_t>(transfer.actual_length),
                                                static_cast<std::size_t>(transfer.length))
                                     : 0;
    if (completion_) {
        try {
            completion_(entry.context, status, std::span<std::uint8_t>(transfer.buffer, received));
        } catch (...) {
            log_escaped_exception("Completion function of a stream transfer");
        }
    }

    std::lock_guard lock(pending_mutex_);
    if (completion_)
        --completing_; // back, in the same step as it leaves the pending list
    if (entry.pending_place < pending_.size() && pending_[entry.pending_place] == &entry) {
        pending_[entry.pending_place] = nullptr;
        --pending_live_;
    }
    if (entry.abandoned)
        --abandoned_running_;
    if (entry.cancelled) {
        // Cancelled entries are not kept: a stop frees everything it waited for.
        // Every one wakes the waiters: a destructor waits for the last
        // completion a stop gave up on, whatever the count says.
        // An abandoned one is not among what a later cancellation counts.
        if (!entry.abandoned && cancel_left_ != 0)
            --cancel_left_;
        cancel_done_.notify_all();
        delete &entry;
        return;
    }
    std::lock_guard free_lock(free_mutex_);
    try {
        free_list_.emplace_back(&entry);
    } catch (...) {
        delete &entry;
    }
}

void bulk_queue_stream_base::finish_unsubmitted(transfer_entry& entry, int libusb_status)
{
    entry.stage.store(completing);
    entry.transfer->status = static_cast<libusb_transfer_status>(libusb_status);
    entry.transfer->actual_length = 0;
    // A completion like the event thread's: the owner must not wait here either.
    ++completion_depth;
    try {
        finish_transfer(entry);
    } catch (...) {
        log_escaped_exception("Stream transfer completion");
    }
    --completion_depth;
}

void bulk_queue_stream_base::cancel_context(const void* context)
{
    std::lock_guard lock(pending_mutex_);
    for (transfer_entry* entry : pending_) {
        if (entry == nullptr || entry->context != context)
            continue;
        if (entry->held) {
            // Never submitted: it comes back cancelled once the halt is cleared.
            entry->withdrawn = true;
            continue;
        }
        const int result = ops_.cancel(entry->transfer.get());
        if (result < 0 && result != LIBUSB_ERROR_NOT_FOUND) {
            GDS_LOG(level::error, main_channel, "Failed to cancel transfer {}, due to: {}", fmt::ptr(entry),
                    libusb_error_to_errc(result));
        }
    }
}

void bulk_queue_stream_base::clear_halt()
{
    std::chrono::milliseconds bound{};
    {
        std::lock_guard lock(pending_mutex_);
        bound = cancel_bound_;
    }
    std::unique_lock lock(halt_mutex_, std::defer_lock);
    if (!lock.try_lock_for(bound)) {
        GDS_LOG(level::error, main_channel,
                "Not clearing the halt of endpoint 0x{:02x}: another clearing has not ended in {} ms.", endpoint_,
                bound.count());
        return;
    }
    if (const int result = ops_.clear_halt(device_.native_handle(), endpoint_); result < 0) {
        GDS_LOG(level::error, main_channel, "Failed to clear_halt on endpoint {} due to: {}", endpoint_,
                libusb_error_to_errc(result));
    }
}

void bulk_queue_stream_base::clear_halts(std::stop_token stop)
{
    std::unique_lock lock(pending_mutex_);
    while (clear_wanted_.wait(lock, stop, [this] { return clear_requested_; })) {
        lock.unlock();
        clear_halt();
        try {
            submit_held();
            lock.lock();
        } catch (...) {
            // The held transfers stay held: the next queue asks again, a cancel brings them back.
            log_escaped_exception("Submitting the transfers held for a halt");
            lock.lock();
            clear_requested_ = false;
        }
    }
    clearer_ended_ = true;
    cancel_done_.notify_all();
}

void bulk_queue_stream_base::submit_held()
{
    std::vector<std::pair<transfer_entry*, int>> unsent;
    {
        std::lock_guard lock(pending_mutex_);
        unsent.reserve(held_.size());
        // In the same step as the submissions: a transfer queued from now on
        // goes out after the held ones, as it was queued, and a new stall
        // asks for a new clearing.
        stall_seen_ = false;
        clear_requested_ = false;
        for (transfer_entry* entry : held_) {
            entry->held = false;
            if (entry->withdrawn) {
                unsent.emplace_back(entry, LIBUSB_TRANSFER_CANCELLED);
                continue;
            }
            const int result = ops_.submit(entry->transfer.get());
            if (result < 0) {
                GDS_LOG(level::warn, main_channel, "Failed to submit held transfer {}, due to: {}", fmt::ptr(entry),
                        libusb_error_to_errc(result));
                unsent.emplace_back(entry, LIBUSB_TRANSFER_ERROR);
            } else {
                entry->in_libusb = true;
            }
        }
        held_.clear();
    }
    for (const auto& [entry, status] : unsent)
        finish_unsubmitted(*entry, status);
}

void bulk_queue_stream_base::cancel_and_wait_for_pending()
{
    cancel_and_wait(false);
}

void bulk_queue_stream_base::cancel_and_wait(bool then_stop)
{
    if (!started_)
        return;
    std::lock_guard cancel_lock(cancel_mutex_);
    stopping_.exchange(true);
    bool waiting = false;
    std::vector<transfer_entry*> never_sent;
    {
        std::lock_guard lock(pending_mutex_);
        // Never submitted: this thread brings them back.
        never_sent.swap(held_);
        for (transfer_entry* entry : never_sent)
            entry->held = false;
        cancel_left_ = 0;
        for (transfer_entry* entry : pending_) {
            // A completion an earlier cancellation gave up on is still
            // running: it counts as overdue until it ends, and waiting for
            // it again would only hold this cancellation a whole bound more.
            if (entry != nullptr && !entry->abandoned) {
                entry->cancelled = true;
                ++cancel_left_;
            }
        }
        waiting = cancel_left_ != 0;
        // Only what libusb holds is cancelled there: the held ones come back
        // from this thread, and those a clearing failed to submit from the
        // clearing thread.
        request_cancels(false);
    }
    for (transfer_entry* entry : never_sent)
        finish_unsubmitted(*entry, LIBUSB_TRANSFER_CANCELLED);
    if (waiting) {
        wait_for_cancelled();
        stall_seen_ = false;
        clear_halt();
    } else if (stall_seen_.exchange(false)) {
        clear_halt();
    }
    // A stop ends the started state while queueing is still refused, so no
    // transfer can slip in between the cancel and the stop.
    if (then_stop)
        started_.exchange(false);
    stopping_.exchange(false);
}

void bulk_queue_stream_base::request_cancels(bool retry)
{
    for (transfer_entry* entry : pending_) {
        if (entry == nullptr || !entry->in_libusb || entry->stage.load() != in_queue)
            continue;
        if (retry && entry->cancel_result == 0)
            continue;
        const int result = ops_.cancel(entry->transfer.get());
        // NOT_FOUND: the transfer is completing right now, or a cancel is under way; it still counts down.
        entry->cancel_result = result < 0 && result != LIBUSB_ERROR_NOT_FOUND ? result : 0;
        if (entry->cancel_result != 0 && !retry) {
            GDS_LOG(level::error, main_channel, "Failed to cancel transfer {}, due to: {}", fmt::ptr(entry),
                    libusb_error_to_errc(result));
        }
    }
}

void bulk_queue_stream_base::log_waiting_for(std::string_view why) const
{
    GDS_LOG(level::error, main_channel, "Cancelling the transfers of endpoint 0x{:02x}: {}; {} still pending:",
            endpoint_, why, cancel_left_);
    for (const transfer_entry* entry : pending_) {
        if (entry == nullptr)
            continue;
        const char* state = entry->stage.load() == completing ? "its completion is running"
                            : entry->in_libusb                 ? "submitted, not given back by libusb"
                                                               : "not submitted, being given back by another thread";
        GDS_LOG(level::error, main_channel, "  transfer {} of context {} ({} bytes at {}): {}{}", fmt::ptr(entry),
                entry->context, entry->transfer->length, fmt::ptr(entry->transfer->buffer), state,
                entry->cancel_result != 0 ? fmt::format(", cancel refused: {}", libusb_error_to_errc(entry->cancel_result))
                                          : std::string());
    }
}

std::size_t bulk_queue_stream_base::make_libusb_entries_overdue()
{
    std::size_t moved = 0;
    for (transfer_entry*& slot : pending_) {
        transfer_entry* entry = slot;
        if (entry == nullptr || !entry->in_libusb)
            continue;
        try {
            overdue_.reserve(overdue_.size() + 1);
        } catch (...) {
            continue;  // stays pending: the wait below goes on for it
        }
        int expected = in_queue;
        if (!entry->stage.compare_exchange_strong(expected, overdue))
            continue;  // its completion runs now: it comes back by itself
        overdue_.push_back(entry);
        slot = nullptr;
        --pending_live_;
        --cancel_left_;
        ++moved;
    }
    return moved;
}

void bulk_queue_stream_base::finish_overdue(transfer_entry& entry) noexcept
{
    // Whatever libusb says, the cancellation gave up on it: no data.
    if (completion_) {
        try {
            completion_(entry.context, transfer_status::cancelled, {});
        } catch (...) {
            log_escaped_exception("Completion function of an overdue stream transfer");
        }
    }
    std::lock_guard lock(pending_mutex_);
    std::erase(overdue_, &entry);
    delete &entry;
    cancel_done_.notify_all();
}

std::size_t bulk_queue_stream_base::overdue_count() const
{
    std::lock_guard lock(pending_mutex_);
    return overdue_.size() + abandoned_running_;
}

void bulk_queue_stream_base::release_overdue_after_close()
{
    std::vector<transfer_entry*> released;
    {
        std::lock_guard lock(pending_mutex_);
        for (transfer_entry* entry : overdue_) {
            int expected = overdue;
            // A late completion running now takes its own off the list.
            if (entry->stage.compare_exchange_strong(expected, completing_late))
                released.push_back(entry);
        }
    }
    if (!released.empty()) {
        GDS_LOG(level::info, main_channel,
                "{} overdue transfers of endpoint 0x{:02x} ended with the close of their device handle.",
                released.size(), endpoint_);
    }
    for (transfer_entry* entry : released) {
        ++completion_depth;
        finish_overdue(*entry);
        --completion_depth;
    }
}

void bulk_queue_stream_base::wait_for_cancelled()
{
    std::unique_lock lock(pending_mutex_);
    const auto done = [this] { return cancel_left_ == 0; };
    const auto started = std::chrono::steady_clock::now();
    // The interface is released early in the bound, not at its end: one
    // release ends every request still pending at once, where the cancels
    // end them one by one (slowly, on a loaded bus or host), and libusb then
    // has the rest of the bound to reap them all before the caller goes on.
    const auto release_at = started + cancel_bound_ / release_share_of_bound;
    const auto deadline = started + cancel_bound_ + reap_after_release;
    const auto wait_until = [&](std::chrono::steady_clock::time_point until) {
        for (auto now = std::chrono::steady_clock::now(); !done() && now < until;
             now = std::chrono::steady_clock::now()) {
            if (cancel_done_.wait_until(lock, std::min(until, now + cancel_retry_interval), done))
                return;
            // A cancel libusb refused is asked again: the refusal may have been passing.
            request_cancels(true);
        }
    };
    wait_until(release_at);
    if (done())
        return;

    ++overdue_cancellations_;
    if (stream_interface_ >= 0) {
        GDS_LOG_LIMITED(level::warn, main_channel,
                        "Cancelling the transfers of endpoint 0x{:02x}: {} not back {} ms after their cancel; the "
                        "stream interface is released so that the device ends them and can no longer write into "
                        "their buffers.",
                        endpoint_, cancel_left_,
                        std::chrono::duration_cast<std::chrono::milliseconds>(release_at - started).count());
        const int interface_number = stream_interface_;
        releasing_interface_ = true;
        lock.unlock();
        const int released = ops_.release_interface(device_.native_handle(), interface_number);
        if (released < 0 && released != LIBUSB_ERROR_NO_DEVICE) {
            GDS_LOG(level::error, main_channel, "Failed to release interface {}, due to: {}", interface_number,
                    libusb_error_to_errc(released));
        }
        lock.lock();
        // The kernel ends the released interface's requests: libusb reaps
        // them as cancelled, within what is left of the bound.
        wait_until(deadline);
        lock.unlock();
        const int claimed = ops_.claim_interface(device_.native_handle(), interface_number);
        if (claimed < 0) {
            GDS_LOG(level::error, main_channel, "Failed to claim interface {} again, due to: {}", interface_number,
                    libusb_error_to_errc(claimed));
        }
        lock.lock();
        releasing_interface_ = false;
    } else {
        wait_until(deadline);
    }
    if (!done())
        log_waiting_for("libusb did not give every cancelled transfer back in time");
    // A request that had completed before keeps its bytes until libusb reaps
    // it, and only that reap (or the handle's close) makes its buffer safe:
    // what libusb still holds stays overdue until then.
    if (const std::size_t moved = make_libusb_entries_overdue(); moved != 0) {
        GDS_LOG(level::error, main_channel,
                "{} transfers of endpoint 0x{:02x} are still libusb's: their buffers stay out of use until libusb "
                "gives them back or the device handle is closed.",
                moved, endpoint_);
    }
    // What is left comes back on this queue's own threads (a running
    // completion, a clearing's failed submission), not from the device: a
    // bound more, then the cancellation goes on without it. Such an entry
    // stays pending and is finished by the thread that runs it; a later
    // cancellation does not wait for it again, and the destructor waits for it.
    if (!cancel_done_.wait_for(lock, cancel_bound_, done)) {
        log_waiting_for("abandoned: the cancellation goes on without them");
        // Until their completions end, their owner must keep what those
        // touch: they count as overdue.
        for (transfer_entry* entry : pending_) {
            if (entry != nullptr && entry->cancelled && !entry->abandoned) {
                entry->abandoned = true;
                ++abandoned_running_;
            }
        }
    }
}

void bulk_queue_stream_base::stop()
{
    if (!started_)
        return;
    cancel_and_wait(true);
    std::chrono::milliseconds bound{};
    {
        std::lock_guard lock(pending_mutex_);
        bound = cancel_bound_;
    }
    if (!join_halt_clearer(bound)) {
        GDS_LOG(level::error, main_channel,
                "Stopping the queue of endpoint 0x{:02x}: its halt clearing has not ended in {} ms; the stop goes "
                "on without it.",
                endpoint_, bound.count());
    }
    for (;;) {
        std::unique_ptr<transfer_entry> entry;
        {
            std::lock_guard lock(free_mutex_);
            if (free_list_.empty())
                break;
            entry = std::move(free_list_.back());
            free_list_.pop_back();
        }
    }
    std::lock_guard lock(free_mutex_);
    free_list_.shrink_to_fit();
}

std::size_t bulk_queue_stream_base::pending_count() const
{
    std::lock_guard lock(pending_mutex_);
    return pending_live_;
}

std::size_t bulk_queue_stream_base::free_count() const
{
    std::lock_guard lock(free_mutex_);
    return free_list_.size();
}

} // namespace libusb_wrapper
