// Reusable bulk IN transfers for one stream endpoint. Each call to `queue`
// submits one transfer into a buffer the caller owns (the consumer's image
// buffer, or a frame slot's leader/trailer buffer): image data is never
// copied. Finished transfers go to a free list for reuse and their places in
// the pending list are reused, so a running stream allocates nothing once
// enough entries exist.
//
// The completion function runs on the context's event thread with no queue
// lock held, so it may call `queue` again. `cancel_and_wait_for_pending` and
// `stop` wait for completions that only the event thread delivers: they must
// be called from other threads. Borrows its device, which must outlive it.
//
// A stall halts the endpoint until a CLEAR_FEATURE, a synchronous control
// request that may take seconds: it is never sent from the event thread
// (every camera of the context would wait) nor under the queue's locks. Once
// the stalled transfers are back, the next transfers queued are held, the
// queue's own thread clears the halt and then submits them (a held transfer
// cancelled meanwhile comes back cancelled, from that thread or from the
// canceller's). Completions then run on that thread too.
//
// A cancellation is bounded. When libusb has not given every transfer back a
// quarter of the bound after the cancels (a cancel that failed, a device or
// host slow to end the requests, an event thread held elsewhere), the stream
// interface is released: the kernel then ends every request of the interface
// still pending at once, and libusb has the rest of the bound, and a second
// more, to reap them; then the interface is claimed again. That proves
// nothing of a request that had already completed: Linux copies its bytes
// into the caller's buffer when libusb reaps it, which may come at any time
// later. So what libusb has not given back by then is listed in the log and
// stays overdue: the cancel returns without it, its buffer stays the owner's
// concern (not yet given back), and it is reported cancelled when libusb
// finally hands it back, or by release_overdue_after_close once the device
// handle it went through is closed (the kernel then discards it).
// Completions already running on another thread (this queue's own code and
// its owner's, never the device) get one bound more; one still running then
// is logged and left pending: the cancellation returns without it (and a
// later one does not wait for it again: it stays overdue), it finishes on
// its own thread, and the destructor, which cannot free what it still
// touches, waits for it with a line every bound.
//
// A stop gives the queue's thread a bound to end (a clearing of the halt
// is a synchronous request to the device); one still running is logged and
// joined by the next start or by the destructor, which waits for it.
//
// A transfer the cancel set asked back that comes back "completed" while the
// interface is being released (the kernel ended it, with or without part of
// its data), and every overdue one, is reported cancelled: never as data.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <libusb.h>

#include "gds_helper/timed_mutex.h"
#include "libusb_wrapper/transfer_status.h"

namespace libusb_wrapper {

class device;

class bulk_queue_stream_base {
public:
    // (transfer context, status, the bytes received into the caller's buffer).
    using completion_function = std::function<void(void* context, transfer_status status,
                                                   std::span<std::uint8_t> data)>;

    // How transfers and the halt's clearing reach the USB stack. Tests
    // replace it to make a submission or a cancellation fail, or a clearing
    // slow; everyone else uses libusb.
    struct transfer_ops {
        int (*submit)(libusb_transfer* transfer);
        int (*cancel)(libusb_transfer* transfer);
        int (*clear_halt)(libusb_device_handle* handle, unsigned char endpoint);
        int (*release_interface)(libusb_device_handle* handle, int interface_number);
        int (*claim_interface)(libusb_device_handle* handle, int interface_number);
    };
    static constexpr transfer_ops libusb_transfer_ops{&libusb_submit_transfer, &libusb_cancel_transfer,
                                                      &libusb_clear_halt, &libusb_release_interface,
                                                      &libusb_claim_interface};
    // How long a cancellation waits for libusb to give its transfers back (a
    // quarter of it before it releases the interface, a second more after it).
    static constexpr std::chrono::milliseconds default_cancel_bound{3000};

    bulk_queue_stream_base(device& dev, std::uint8_t endpoint, completion_function completion,
                           transfer_ops ops = libusb_transfer_ops);
    bulk_queue_stream_base(const bulk_queue_stream_base&) = delete;
    bulk_queue_stream_base& operator=(const bulk_queue_stream_base&) = delete;
    ~bulk_queue_stream_base();

    void start();

    // The claimed interface of the endpoint: released and claimed again when
    // a cancellation runs past its bound, which ends the requests still
    // pending. Without it, everything libusb holds then becomes overdue.
    void set_stream_interface(std::uint8_t interface_number);
    void set_cancel_bound(std::chrono::milliseconds bound);

    // Submits one bulk IN transfer into buffer, tagged with context.
    // invalid_argument before start or after stop (and for a buffer above
    // libusb's int length), operation_canceled while cancelling,
    // resource_unavailable_try_again while transfers failed by a stall are
    // still coming back (after the last of them, transfers are held until the
    // halt is cleared), not_enough_memory when no transfer can be had, else
    // libusb's refusal.
    std::error_code queue(void* context, std::span<std::uint8_t> buffer);

    // Asks libusb to cancel every pending transfer tagged with context and
    // returns at once; their completions arrive as usual (status cancelled).
    void cancel_context(const void* context);

    // Cancels every pending transfer and returns once each has come back;
    // then clears the endpoint's halt. With nothing pending it returns at
    // once, unless a stall was seen since the last clear: the halt is cleared then too.
    void cancel_and_wait_for_pending();

    // cancel_and_wait_for_pending, then no more queueing until start; the
    // entries kept for reuse are freed.
    void stop();

    std::size_t pending_count() const;
    std::size_t free_count() const;
    // Cancellations that had to release the interface (or, without one, ran
    // past a quarter of their bound) since construction (for tests and logs).
    std::size_t overdue_cancellations() const { return overdue_cancellations_.load(); }
    // Transfers a bounded cancellation left to libusb that it has not given
    // back yet, and those whose completion it gave up waiting for that still
    // run: their buffers are not the owner's again until this is 0.
    // The queue must outlive them, or its device handle be closed first.
    std::size_t overdue_count() const;
    // The device handle was closed (libusb_close): libusb calls back no
    // overdue transfer any more and the kernel has discarded their requests.
    // Reports each as cancelled and frees it. Not on the event thread.
    void release_overdue_after_close();

    // True on a thread that is running this class's completion function:
    // such a thread must not wait for other completions.
    static bool in_completion() noexcept;

private:
    struct transfer_deleter {
        void operator()(libusb_transfer* transfer) const noexcept { libusb_free_transfer(transfer); }
    };
    // Of an entry handed to libusb: its completion and a cancellation that
    // gives up on it race for it; a queue that goes before libusb gave an
    // overdue entry back orphans it (libusb's late completion frees it).
    enum stage : int { in_queue, completing, overdue, completing_late, orphaned };
    struct transfer_entry {
        bulk_queue_stream_base* queue = nullptr;
        std::atomic<int> stage{in_queue};
        std::unique_ptr<libusb_transfer, transfer_deleter> transfer;
        void* context = nullptr;
        bool cancelled = false;
        // Pending, but not submitted until the endpoint's halt is cleared.
        bool held = false;
        // Held and cancelled by context: comes back cancelled instead of going out.
        bool withdrawn = false;
        // Submitted to libusb (under pending_mutex_): only libusb brings it back.
        bool in_libusb = false;
        // The last cancel libusb refused (other than NOT_FOUND): asked again while waiting.
        int cancel_result = 0;
        // A cancellation gave up waiting for its running completion (under
        // pending_mutex_): it counts as overdue until that completion ends.
        bool abandoned = false;
        std::size_t pending_place = 0;
    };

    static void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer) noexcept;
    void finish_transfer(transfer_entry& entry);
    // finish_transfer of a transfer that never reached libusb, as if it came back with `status`.
    void finish_unsubmitted(transfer_entry& entry, int libusb_status);
    void cancel_and_wait(bool then_stop);
    // Asks libusb to cancel each pending entry it holds; with `retry`, only those whose cancel failed.
    void request_cancels(bool retry);
    // Waits for cancel_left_ to reach zero, bounded as the class comment says.
    void wait_for_cancelled();
    // Logs every entry still pending, as the reason a cancellation waits.
    void log_waiting_for(std::string_view why) const;
    // Moves every pending entry libusb still holds to the overdue list; the number moved.
    std::size_t make_libusb_entries_overdue();
    // libusb gave an overdue entry back: reported cancelled, freed.
    void finish_overdue(transfer_entry& entry) noexcept;
    std::unique_ptr<transfer_entry> take_entry();
    // Clears the endpoint's halt; takes halt_mutex_, never a queue lock.
    // Skipped, and logged, when another clearing holds it for a whole bound.
    void clear_halt();
    // Waits a bound for the queue's thread to end, then joins it; true if it did.
    bool join_halt_clearer(std::chrono::milliseconds bound);
    // The queue's own thread: clears the halt when asked, then submits what was held.
    void clear_halts(std::stop_token stop);
    void submit_held();

    device& device_;
    std::uint8_t endpoint_;
    completion_function completion_;
    transfer_ops ops_;
    mutable std::mutex free_mutex_;
    std::vector<std::unique_ptr<transfer_entry>> free_list_;
    mutable std::mutex pending_mutex_;
    std::vector<transfer_entry*> pending_;
    std::size_t pending_live_ = 0;
    std::size_t completing_ = 0;  // of pending_live_: those whose completion function runs now
    // Entries a running cancellation still waits for; under pending_mutex_.
    std::size_t cancel_left_ = 0;
    std::condition_variable cancel_done_;
    // Left to libusb by a cancellation past its bound; under pending_mutex_.
    std::vector<transfer_entry*> overdue_;
    // Pending entries whose running completion a cancellation gave up on;
    // under pending_mutex_.
    std::size_t abandoned_running_ = 0;
    std::chrono::milliseconds cancel_bound_ = default_cancel_bound;
    int stream_interface_ = -1;
    // A bounded cancellation released the interface to end its requests.
    std::atomic<bool> releasing_interface_{false};
    std::atomic<std::size_t> overdue_cancellations_{0};
    std::mutex cancel_mutex_;  // one cancel-and-wait at a time
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    // Set by a stalled completion; cleared (under pending_mutex_) once the halt is.
    std::atomic<bool> stall_seen_{false};
    // Of the pending list: those held for the halt's clearing, in queue order.
    std::vector<transfer_entry*> held_;
    // A clearing is wanted or under way; under pending_mutex_, reset with the stall.
    bool clear_requested_ = false;
    std::condition_variable_any clear_wanted_;
    gds_helper::timed_mutex halt_mutex_;  // one CLEAR_FEATURE at a time; waited for a bound at most
    // The queue's thread has left its loop; under pending_mutex_, signalled on cancel_done_.
    bool clearer_ended_ = false;
    std::jthread halt_clearer_;
};

} // namespace libusb_wrapper
