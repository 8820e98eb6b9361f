// libusb transfer status -> transfer_status.
#include "libusb_wrapper/transfer_status.h"

#include <libusb.h>

namespace libusb_wrapper {

// Turns the status libusb leaves in a transfer into the wrapper's own enum; the second function
// feeds a transfer's status field through the first.
transfer_status to_transfer_status(int libusb_status) noexcept
{
    switch (libusb_status) {
    case LIBUSB_TRANSFER_COMPLETED: return transfer_status::completed;
    case LIBUSB_TRANSFER_CANCELLED: return transfer_status::cancelled;
    case LIBUSB_TRANSFER_STALL: return transfer_status::stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return transfer_status::no_device;
    case LIBUSB_TRANSFER_OVERFLOW: return transfer_status::overflow;
    // LIBUSB_TRANSFER_ERROR and LIBUSB_TRANSFER_TIMED_OUT both end here, as would a number the
    // switch has no case for.
    default: return transfer_status::error;
    }
}

transfer_status get_transfer_status(const libusb_transfer& transfer) noexcept
{
    return to_transfer_status(transfer.status);
}

} // namespace libusb_wrapper
