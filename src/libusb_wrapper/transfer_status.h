// The wrapper's view of how an asynchronous transfer ended. Time-outs fold
// into error: the queues that use this never set a transfer time-out.
#pragma once

#include <cstdint>

struct libusb_transfer;

namespace libusb_wrapper {

enum class transfer_status : std::uint8_t {
    completed = 0,
    cancelled = 1,
    error = 2,
    overflow = 3,
    stall = 4,
    no_device = 5,
};

// From a libusb transfer status number (enum libusb_transfer_status).
transfer_status to_transfer_status(int libusb_status) noexcept;

transfer_status get_transfer_status(const libusb_transfer& transfer) noexcept;

} // namespace libusb_wrapper
