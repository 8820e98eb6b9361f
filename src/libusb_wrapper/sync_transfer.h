// A transfer run to its end on the calling thread, as libusb's synchronous
// calls do, but with the end handed over under a mutex of ours.
//
// libusb's own synchronous calls learn that the event thread finished their
// transfer from a plain flag and free the transfer right after reading it:
// nothing orders the event thread's last touch of the transfer before that
// free. Here the completion callback sets the flag under a mutex the waiter
// takes too, so the hand-over is an ordinary lock/unlock pair. (Under
// ThreadSanitizer libusb's form was a race report on every context's first
// synchronous transfer, whose symbolisation stalled the camera's command for
// seconds.)
//
// The context's event thread completes the transfer; libusb ends it at its
// time-out or when the device goes, so the wait ends. On the event thread
// itself the wait could never end: there the call fails with
// LIBUSB_ERROR_BUSY instead.
#pragma once

#include <memory>

struct libusb_transfer;

namespace libusb_wrapper {

struct transfer_free {
    void operator()(libusb_transfer* transfer) const noexcept;
};
using transfer_ptr = std::unique_ptr<libusb_transfer, transfer_free>;

// A transfer without isochronous packets; empty when libusb has no memory.
transfer_ptr allocate_transfer() noexcept;

// Submits `transfer` (filled by the caller; its callback and user data are
// set here) and waits until it ended. Returns LIBUSB_SUCCESS or the libusb
// error of the submission or of how the transfer ended, as libusb's
// synchronous calls do; transfer.actual_length holds the bytes moved. The
// caller frees the transfer afterwards.
int run_to_completion(libusb_transfer& transfer);

// Marks the calling thread as the one that handles its context's events.
void mark_event_thread() noexcept;

} // namespace libusb_wrapper
