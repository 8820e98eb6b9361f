// A transfer run to its end on the calling thread, as libusb's synchronous
// calls do, but with a bounded wait and the end handed over under a mutex of
// ours.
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
// The wait is bounded: libusb ends a transfer at its time-out, but when that
// never happens (its timer or the cancellation is not served) the waiter
// cancels the transfer itself a margin after the time-out, waits a short
// while for it to come back and otherwise leaves it to libusb and fails with
// LIBUSB_ERROR_TIMEOUT. So that a transfer can be left to libusb safely, what
// libusb is given is never the caller's: the transfer, its buffer and the
// state its callback touches are a copy on the heap that lives until libusb
// hands the transfer back, or its device handle is closed
// (release_abandoned_transfers).
//
// The context's event thread completes the transfer. On the event thread
// itself the wait could never end: there the call fails with
// LIBUSB_ERROR_BUSY instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

struct libusb_device_handle;
struct libusb_transfer;

namespace libusb_wrapper {

struct transfer_free {
    void operator()(libusb_transfer* transfer) const noexcept;
};
using transfer_ptr = std::unique_ptr<libusb_transfer, transfer_free>;

// A transfer without isochronous packets; empty when libusb has no memory.
transfer_ptr allocate_transfer() noexcept;

// Runs the transfer `transfer` describes (filled by the caller; its callback
// and user data are not used) and waits until it ended. Returns
// LIBUSB_SUCCESS or the libusb error of the submission or of how the
// transfer ended, as libusb's synchronous calls do; transfer.actual_length
// and transfer.status tell the outcome and an IN transfer's bytes are in the
// caller's buffer. The caller frees the transfer afterwards, whatever the
// result.
//
// A timeout of 0 (no limit to libusb) is run with unlimited_timeout_cap_ms:
// the calling thread is one a caller waits on. The wait ends at the latest
// the transfer's timeout plus its cancellation bounds after the submission,
// with LIBUSB_ERROR_TIMEOUT when libusb did not end it; and at once with
// LIBUSB_ERROR_INTERRUPTED while interrupt_synchronous_transfers is in force.
int run_to_completion(libusb_transfer& transfer);

// The time limit a transfer asked with none is given (the longest a GenCP
// request may be kept pending by its device).
inline constexpr unsigned unlimited_timeout_cap_ms = 60'000;

// Marks the calling thread as the one that handles its context's events.
void mark_event_thread() noexcept;

// For a process that is stopping: cancels every synchronous transfer under
// way, of every context, and fails those that start from now on with
// LIBUSB_ERROR_INTERRUPTED without submitting them; their waits end within
// the cancellation bound. Lasts until resume_synchronous_transfers.
void interrupt_synchronous_transfers() noexcept;
void resume_synchronous_transfers() noexcept;

// Before libusb_close(handle): waits up to `bound` for the transfers of
// the handle left to libusb to come back (their requests may have ended
// late). One still out when the handle closes is never reaped: libusb keeps
// its request record (56 bytes) for good, which only freeing it here would
// lose track of, so this gives libusb the chance to free it itself.
void await_abandoned_transfers(libusb_device_handle* handle, std::chrono::milliseconds bound) noexcept;

// After libusb_close(handle): libusb calls back no transfer of the handle
// any more, so the transfers left to it are freed here.
void release_abandoned_transfers(libusb_device_handle* handle) noexcept;

// The transfers left to libusb that it has not handed back yet (of every
// handle).
std::size_t transfers_left_to_libusb() noexcept;

} // namespace libusb_wrapper
