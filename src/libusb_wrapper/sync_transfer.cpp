// Synchronous transfers on top of libusb's asynchronous ones.
#include "libusb_wrapper/sync_transfer.h"

#include <libusb.h>

#include <condition_variable>
#include <mutex>

namespace libusb_wrapper {

namespace {

thread_local bool handles_events = false;

// Lives on the waiter's stack until the callback has released it.
struct transfer_end {
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;
};

void LIBUSB_CALL on_transfer_end(libusb_transfer* transfer) noexcept
{
    auto* end = static_cast<transfer_end*>(transfer->user_data);
    // Notified under the lock: the waiter returns (and its transfer_end goes)
    // only after this unlock, so nothing here touches it after that.
    std::lock_guard lock(end->mutex);
    end->ended = true;
    end->ended_signal.notify_one();
}

int to_libusb_error(int transfer_status) noexcept
{
    switch (transfer_status) {
    case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    default: return LIBUSB_ERROR_IO;
    }
}

} // namespace

void transfer_free::operator()(libusb_transfer* transfer) const noexcept
{
    libusb_free_transfer(transfer);
}

transfer_ptr allocate_transfer() noexcept
{
    return transfer_ptr(libusb_alloc_transfer(0));
}

void mark_event_thread() noexcept
{
    handles_events = true;
}

int run_to_completion(libusb_transfer& transfer)
{
    if (handles_events)
        return LIBUSB_ERROR_BUSY;
    transfer_end end;
    transfer.user_data = &end;
    transfer.callback = &on_transfer_end;
    if (const int submitted = libusb_submit_transfer(&transfer); submitted != LIBUSB_SUCCESS)
        return submitted;
    std::unique_lock lock(end.mutex);
    end.ended_signal.wait(lock, [&end] { return end.ended; });
    return to_libusb_error(transfer.status);
}

} // namespace libusb_wrapper
