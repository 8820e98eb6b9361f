// A fixed number of asynchronous bulk IN transfers kept submitted on one
// endpoint: each completed transfer's data goes to the completion callback
// and the transfer is submitted again, so the endpoint is always being read.
// Completions run on the context's event thread, under the queue's mutex;
// the callback must be quick and must not configure or stop this queue. An
// exception from the callback is logged and the transfer goes out again: it
// must never unwind into libusb.
// configure, stop and destruction come from other threads, never from the
// event thread (stop waits for completions only that thread delivers).
// Borrows its device, which must outlive the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include <libusb.h>

namespace libusb_wrapper {

class device;

class bulk_queue {
public:
    using completion_callback = std::function<void(std::span<const std::uint8_t> data)>;

    // How transfers reach the USB stack. Tests replace it to drive
    // completions by hand; everyone else uses libusb.
    struct transfer_ops {
        int (*submit)(libusb_transfer* transfer);
        int (*cancel)(libusb_transfer* transfer);
    };
    static constexpr transfer_ops libusb_transfer_ops{&libusb_submit_transfer, &libusb_cancel_transfer};

    bulk_queue(device& dev, std::uint8_t endpoint_address, completion_callback callback,
               transfer_ops ops = libusb_transfer_ops);
    bulk_queue(const bulk_queue&) = delete;
    bulk_queue& operator=(const bulk_queue&) = delete;
    ~bulk_queue();

    // Prepares count transfers of size bytes each and submits them all; a
    // running queue is stopped first. The first submission failure is
    // returned; transfers submitted before it stay in flight.
    std::error_code configure(std::size_t count, std::size_t size);

    // Cancels every transfer in flight and returns once each has completed;
    // then clears the endpoint's halt. Returns at once when not running.
    void stop();

    // SET_FEATURE(ENDPOINT_HALT) followed by CLEAR_FEATURE; failures are only logged.
    void halt_endpoint_and_clear();

    // The completion handler of every transfer of this queue.
    void finish_transfer(libusb_transfer* transfer);

    std::size_t in_flight_count() const;

private:
    struct transfer_deleter {
        void operator()(libusb_transfer* transfer) const noexcept { libusb_free_transfer(transfer); }
    };
    struct transfer_entry {
        std::unique_ptr<libusb_transfer, transfer_deleter> transfer;
        std::vector<std::uint8_t> buffer;
        bool cancelling = false;
    };

    static void LIBUSB_CALL on_transfer_done(libusb_transfer* transfer) noexcept;
    // Called with the mutex held.
    int queue_transfer_entry(transfer_entry& entry);
    // Hands a completed transfer's data to the callback; called with the mutex held.
    void deliver(const libusb_transfer& transfer) noexcept;

    mutable std::mutex mutex_;
    std::vector<transfer_entry*> in_flight_;
    std::unique_ptr<std::latch> stop_latch_;
    std::vector<transfer_entry> entries_;
    completion_callback callback_;
    device* device_;
    std::uint8_t endpoint_address_;
    transfer_ops ops_;
    std::atomic<bool> running_{false};
    std::atomic<bool> device_gone_{false};
};

} // namespace libusb_wrapper
