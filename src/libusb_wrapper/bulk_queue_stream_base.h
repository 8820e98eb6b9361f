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
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include <libusb.h>

#include "libusb_wrapper/transfer_status.h"

namespace libusb_wrapper {

class device;

class bulk_queue_stream_base {
public:
    // (transfer context, status, the bytes received into the caller's buffer).
    using completion_function = std::function<void(void* context, transfer_status status,
                                                   std::span<std::uint8_t> data)>;

    // How transfers reach the USB stack. Tests replace it to make a
    // submission or a cancellation fail; everyone else uses libusb.
    struct transfer_ops {
        int (*submit)(libusb_transfer* transfer);
        int (*cancel)(libusb_transfer* transfer);
    };
    static constexpr transfer_ops libusb_transfer_ops{&libusb_submit_transfer, &libusb_cancel_transfer};

    bulk_queue_stream_base(device& dev, std::uint8_t endpoint, completion_function completion,
                           transfer_ops ops = libusb_transfer_ops);
    bulk_queue_stream_base(const bulk_queue_stream_base&) = delete;
    bulk_queue_stream_base& operator=(const bulk_queue_stream_base&) = delete;
    ~bulk_queue_stream_base();

    void start();

    // Submits one bulk IN transfer into buffer, tagged with context.
    // invalid_argument before start or after stop (and for a buffer above
    // libusb's int length), operation_canceled while cancelling,
    // resource_unavailable_try_again while transfers failed by a stall are
    // still coming back (the first queue after the last of them clears the
    // halt), not_enough_memory when no transfer can be had, else libusb's refusal.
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

    // True on a thread that is running this class's completion function:
    // such a thread must not wait for other completions.
    static bool in_completion() noexcept;

private:
    struct transfer_deleter {
        void operator()(libusb_transfer* transfer) const noexcept { libusb_free_transfer(transfer); }
    };
    struct transfer_entry {
        bulk_queue_stream_base* queue = nullptr;
        std::unique_ptr<libusb_transfer, transfer_deleter> transfer;
        void* context = nullptr;
        bool cancelled = false;
        std::size_t pending_place = 0;
    };

    static void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer) noexcept;
    void finish_transfer(transfer_entry& entry);
    void cancel_and_wait(bool then_stop);
    std::unique_ptr<transfer_entry> take_entry();
    // With the pending mutex held: clears the endpoint's halt when a stall was seen.
    void clear_halt_if_stalled();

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
    std::unique_ptr<std::atomic<std::uint32_t>> cancel_latch_;
    std::mutex cancel_mutex_;  // one cancel-and-wait at a time
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stall_seen_{false};
};

} // namespace libusb_wrapper
