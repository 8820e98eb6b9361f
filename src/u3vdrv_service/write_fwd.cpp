// Firmware upload requests passed to the camera, writes held back in a dry run.
#include "u3vdrv_service/write_fwd.h"

#include "u3v_device/u3v_device_base.h"
#include "u3v_device/u3v_device_ref.h"

namespace u3vdrv_service {

// The device reference is shared with the caller, and the dry-run choice holds for the life of the
// object. Each call asks the reference for the open device afresh, and no device pointer is kept
// between calls.
write_fwd::write_fwd(std::shared_ptr<u3vdrv::u3v_device_ref> device, bool dry_run)
    : device_(std::move(device)), dry_run_(dry_run)
{
}

std::error_code write_fwd::vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                               std::span<std::uint8_t> buffer, std::uint32_t timeout_ms)
{
    // A failed lookup returns its own error and no request is sent. Reads do not look at dry_run_,
    // so they need an open device in a dry run too.
    const auto device = device_->get_open_device();
    if (!device)
        return device.error();
    return (*device)->vendor_control_read(request, value, index, buffer, timeout_ms);
}

std::error_code write_fwd::vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                                std::span<const std::uint8_t> data, std::uint32_t timeout_ms)
{
    // This returns before the device lookup, so a dry run reports success even when no device is
    // open.
    if (dry_run_)
        return {};
    const auto device = device_->get_open_device();
    if (!device)
        return device.error();
    return (*device)->vendor_control_write(request, value, index, data, timeout_ms);
}

std::error_code write_fwd::read_mem(std::uint64_t address, std::span<std::uint8_t> buffer, std::uint32_t timeout_ms)
{
    // Memory access goes through the reference itself, not through get_open_device as the vendor
    // requests do. The upload interface has no place for the byte count, so just success or the
    // error is passed on.
    const auto read = device_->read_mem(address, buffer, u3vdrv::mem_access_flags::use_timeout, timeout_ms);
    return read ? std::error_code() : read.error();
}

std::error_code write_fwd::write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                     std::uint32_t timeout_ms)
{
    if (dry_run_)
        return {};
    const auto written = device_->write_mem(address, data, u3vdrv::mem_access_flags::use_timeout, timeout_ms);
    return written ? std::error_code() : written.error();
}

std::uint64_t write_fwd::max_read_mem()
{
    const auto device = device_->get_open_device();
    if (!device)
        return 0;
    // A limit of 0 can mean that no device is open or that the device gave no limit. The caller
    // cannot tell the two apart.
    return (*device)->max_read_mem_length().value_or(0);
}

std::uint64_t write_fwd::max_write_mem()
{
    const auto device = device_->get_open_device();
    if (!device)
        return 0;
    return (*device)->max_write_mem_length().value_or(0);
}

} // namespace u3vdrv_service
