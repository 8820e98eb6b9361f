// libusb error number -> std::error_code.
#include "libusb_wrapper/libusb_error.h"

#include <libusb.h>

namespace libusb_wrapper {

std::error_code libusb_error_to_errc(int libusb_error) noexcept
{
    switch (libusb_error) {
    // The other results are in the generic category; success tests false in either.
    case LIBUSB_SUCCESS: return {0, std::system_category()};
    case LIBUSB_ERROR_IO: return std::make_error_code(std::errc::io_error);
    case LIBUSB_ERROR_INVALID_PARAM: return std::make_error_code(std::errc::invalid_argument);
    case LIBUSB_ERROR_ACCESS: return std::make_error_code(std::errc::permission_denied);
    case LIBUSB_ERROR_NO_DEVICE: return std::make_error_code(std::errc::no_such_device);
    // Shares its code with LIBUSB_ERROR_INVALID_PARAM, so callers cannot tell a missing entity
    // from a bad argument.
    case LIBUSB_ERROR_NOT_FOUND: return std::make_error_code(std::errc::invalid_argument);
    // Also the answer to a synchronous transfer tried on the event thread.
    case LIBUSB_ERROR_BUSY: return std::make_error_code(std::errc::device_or_resource_busy);
    case LIBUSB_ERROR_TIMEOUT: return std::make_error_code(std::errc::timed_out);
    // The device sent more than the buffer could take.
    case LIBUSB_ERROR_OVERFLOW: return std::make_error_code(std::errc::value_too_large);
    case LIBUSB_ERROR_PIPE: return std::make_error_code(std::errc::broken_pipe);
    // run_to_completion gives this when interrupt_synchronous_transfers ended or refused the
    // transfer, which sets a stop apart from a timeout.
    case LIBUSB_ERROR_INTERRUPTED: return std::make_error_code(std::errc::interrupted);
    case LIBUSB_ERROR_NO_MEM: return std::make_error_code(std::errc::not_enough_memory);
    case LIBUSB_ERROR_NOT_SUPPORTED: return std::make_error_code(std::errc::operation_not_supported);
    case LIBUSB_ERROR_OTHER: return std::make_error_code(std::errc::no_message);
    // Positive numbers land here too, so pass only error results, not byte counts.
    default: return std::make_error_code(std::errc::invalid_argument);
    }
}

} // namespace libusb_wrapper
