// Operations on an opened USB device.
#include "libusb_wrapper/device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "libusb_wrapper/device_interface_guard.h"
#include "libusb_wrapper/libusb_error.h"
#include "libusb_wrapper/string_descriptor.h"
#include "libusb_wrapper/sync_transfer.h"

namespace libusb_wrapper {

namespace {

constexpr std::uint8_t request_get_descriptor = 6;
// How long a close waits for synchronous transfers left to libusb to come back.
constexpr std::chrono::milliseconds abandoned_transfer_grace{1000};
constexpr std::uint16_t descriptor_type_string = 0x03;

// The 16-bit limit is that of the length field in a control setup packet: 65535 bytes pass, 65536
// do not. The narrowing cast in control_transfer relies on this check. Bulk transfers keep to the
// same limit.
bool fits_transfer_length(std::size_t size) noexcept
{
    return size <= std::numeric_limits<std::uint16_t>::max();
}

std::unexpected<std::error_code> failure(int libusb_result)
{
    return std::unexpected(libusb_error_to_errc(libusb_result));
}

std::unexpected<std::error_code> not_open()
{
    return std::unexpected(std::make_error_code(std::errc::no_such_device));
}

std::unexpected<std::error_code> too_long()
{
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
}

} // namespace

device::device(usb_device_ptr dev, libusb_device_handle* handle) noexcept
    : dev_(std::move(dev)), handle_(handle)
{
}

// The source is left without a handle, so its destructor closes nothing and the handle has one
// owner.
device::device(device&& other) noexcept
    : dev_(std::move(other.dev_)), handle_(std::exchange(other.handle_, nullptr))
{
}

device& device::operator=(device&& other) noexcept
{
    // Without this test a self-assignment would close the handle and then keep nothing.
    if (this != &other) {
        close();
        dev_ = std::move(other.dev_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

device::~device()
{
    close();
}

void device::close() noexcept
{
    if (handle_ != nullptr) {
        // The member is cleared before the handle is closed, so a repeated close finds no handle
        // and skips this block.
        libusb_device_handle* closed = std::exchange(handle_, nullptr);
        // The order matters. While the handle is open, transfers that libusb still holds can come
        // back through their callbacks; this polls for them and returns at once when there are
        // none. The runs still held after the grace period are freed only after libusb_close,
        // because until then libusb may still use their memory.
        await_abandoned_transfers(closed, abandoned_transfer_grace);
        libusb_close(closed);
        release_abandoned_transfers(closed);
    }
    // The device reference goes last, after the handle that was opened on it, and also when there
    // was no handle.
    dev_ = usb_device_ptr();
}

// The guard keeps the address of this object, not the libusb handle. The device must therefore
// stay where it is, neither moved nor destroyed, while a guard on it is alive.
expected<device_interface_guard> device::claim_interface(std::uint8_t interface_number)
{
    if (handle_ == nullptr)
        return not_open();
    const int result = libusb_claim_interface(handle_, interface_number);
    if (result != LIBUSB_SUCCESS)
        return failure(result);
    return device_interface_guard(*this, interface_number);
}

// Called by device_interface_guard::release. Having no handle counts as success here, unlike in
// the other operations, so a guard let go after its device was moved from reports no error.
std::error_code device::release_interface(std::uint8_t interface_number)
{
    if (handle_ == nullptr)
        return {};
    const int result = libusb_release_interface(handle_, interface_number);
    return result == LIBUSB_SUCCESS ? std::error_code() : libusb_error_to_errc(result);
}

// libusb answers LIBUSB_ERROR_NOT_FOUND when the device has to be enumerated again after the
// reset. That arrives here as invalid_argument, and the handle is then no longer usable.
std::error_code device::reset()
{
    if (handle_ == nullptr)
        return std::make_error_code(std::errc::no_such_device);
    const int result = libusb_reset_device(handle_);
    return result == LIBUSB_SUCCESS ? std::error_code() : libusb_error_to_errc(result);
}

// Both directions share this path. The data goes through a local buffer, so on failure the
// caller's data is left untouched. The count returned covers the data stage only, without the 8
// setup bytes.
expected<std::size_t> device::control_transfer(std::uint8_t request_type, std::uint8_t request,
                                               std::uint16_t value, std::uint16_t index,
                                               std::span<std::uint8_t> data, unsigned timeout_ms)
{
    if (handle_ == nullptr)
        return not_open();
    if (!fits_transfer_length(data.size()))
        return too_long();
    const transfer_ptr transfer = allocate_transfer();
    if (!transfer)
        return failure(LIBUSB_ERROR_NO_MEM);
    // The setup packet leads the buffer; the data stage follows it.
    std::vector<std::uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + data.size());
    libusb_fill_control_setup(buffer.data(), request_type, request, value, index,
                              static_cast<std::uint16_t>(data.size()));
    const bool device_to_host = (request_type & LIBUSB_ENDPOINT_IN) != 0;
    // The direction is bit 0x80 of the request type. For a read, the data part stays zero until
    // the reply is copied in.
    if (!device_to_host)
        std::ranges::copy(data, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
    // No callback or user data is given, because this transfer only describes the request:
    // run_to_completion submits a copy with a callback of its own.
    libusb_fill_control_transfer(transfer.get(), handle_, buffer.data(), nullptr, nullptr, timeout_ms);
    // On a thread marked by mark_event_thread this fails at once with LIBUSB_ERROR_BUSY, since a
    // wait there would block the very thread that has to deliver the completion.
    if (const int result = run_to_completion(*transfer); result != LIBUSB_SUCCESS)
        return failure(result);
    // A device may answer with less than was asked for; that is a success with a smaller count.
    // The minimum keeps the copy below inside data.
    const auto moved = std::min(static_cast<std::size_t>(transfer->actual_length), data.size());
    if (device_to_host)
        std::copy_n(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, moved, data.begin());
    return moved;
}

expected<std::size_t> device::control_transfer_in(std::uint8_t request_type, std::uint8_t request,
                                                  std::uint16_t value, std::uint16_t index,
                                                  std::span<std::uint8_t> data, unsigned timeout_ms)
{
    // Setting the bit makes 0x21 into 0xA1 and leaves 0xA1 as it is.
    return control_transfer(static_cast<std::uint8_t>(request_type | LIBUSB_ENDPOINT_IN), request, value, index,
                            data, timeout_ms);
}

// The request type must come with bit 0x80 clear: control_transfer takes the direction from it,
// and a read would write into the caller's const buffer.
expected<std::size_t> device::control_transfer_out(std::uint8_t request_type, std::uint8_t request,
                                                   std::uint16_t value, std::uint16_t index,
                                                   std::span<const std::uint8_t> data, unsigned timeout_ms)
{
    // libusb takes a mutable pointer for both directions; it does not write OUT data.
    return control_transfer(request_type, request, value, index,
                            {const_cast<std::uint8_t*>(data.data()), data.size()}, timeout_ms);
}

// Bit 0x80 of the endpoint address selects the direction: 0x81 reads, 0x01 writes. A timeout of 0
// does not wait forever, as make_run replaces it with unlimited_timeout_cap_ms.
expected<std::size_t> device::bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                            unsigned timeout_ms)
{
    if (handle_ == nullptr)
        return not_open();
    if (!fits_transfer_length(data.size()))
        return too_long();
    const transfer_ptr transfer = allocate_transfer();
    if (!transfer)
        return failure(LIBUSB_ERROR_NO_MEM);
    // The caller's buffer is needed only during this call. run_to_completion submits its own copy
    // and brings received bytes back before it returns, so a transfer left to libusb never points
    // into data.
    libusb_fill_bulk_transfer(transfer.get(), handle_, endpoint, data.data(), static_cast<int>(data.size()), nullptr,
                              nullptr, timeout_ms);
    if (const int result = run_to_completion(*transfer); result != LIBUSB_SUCCESS)
        return failure(result);
    // A short transfer succeeds, so the count must be checked against the size asked for. On
    // failure the count is lost, although some bytes may already have reached data.
    return static_cast<std::size_t>(transfer->actual_length);
}

expected<std::size_t> device::bulk_transfer_in(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                               unsigned timeout_ms)
{
    return bulk_transfer(endpoint, data, timeout_ms);
}

// The endpoint must be an OUT address, bit 0x80 clear. With an IN address, received bytes would be
// written through the cast into const data.
expected<std::size_t> device::bulk_transfer_out(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                                unsigned timeout_ms)
{
    return bulk_transfer(endpoint, {const_cast<std::uint8_t*>(data.data()), data.size()}, timeout_ms);
}

// A stalled transfer comes back as broken_pipe; the endpoint keeps refusing transfers until its
// halt is cleared here.
std::error_code device::clear_halt(std::uint8_t endpoint)
{
    if (handle_ == nullptr)
        return std::make_error_code(std::errc::no_such_device);
    const int result = libusb_clear_halt(handle_, endpoint);
    return result == LIBUSB_SUCCESS ? std::error_code() : libusb_error_to_errc(result);
}

expected<std::string> device::string_descriptor(std::uint8_t index)
{
    // Room for 255 code units; the request asks for at most 255 bytes.
    std::array<std::uint8_t, 510> reply{};
    // The value carries the descriptor type in its high byte and the index in its low byte: index
    // 2 gives 0x0302.
    auto received = control_transfer_in(LIBUSB_ENDPOINT_IN, request_get_descriptor,
                                        static_cast<std::uint16_t>((descriptor_type_string << 8) | index),
                                        string_descriptor_language_id,
                                        std::span(reply).first(string_descriptor_request_length),
                                        string_descriptor_timeout_ms);
    if (!received)
        return std::unexpected(received.error());
    // Only the bytes received are decoded, so the unused zeros of the buffer are not taken for
    // part of the reply.
    return decode_string_descriptor(std::span(reply).first(*received));
}

// The device descriptor supplies the index, then the string itself is read from the device. The
// result is not kept, so each call costs a control transfer and can time out; product and
// serial_number work the same way.
expected<std::string> device::manufacturer()
{
    auto descriptor = dev_.device_descriptor();
    if (!descriptor)
        return std::unexpected(descriptor.error());
    return string_descriptor(descriptor->iManufacturer);
}

expected<std::string> device::product()
{
    auto descriptor = dev_.device_descriptor();
    if (!descriptor)
        return std::unexpected(descriptor.error());
    return string_descriptor(descriptor->iProduct);
}

expected<std::string> device::serial_number()
{
    auto descriptor = dev_.device_descriptor();
    if (!descriptor)
        return std::unexpected(descriptor.error());
    return string_descriptor(descriptor->iSerialNumber);
}

} // namespace libusb_wrapper
