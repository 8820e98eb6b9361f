// Register access over an emulated camera's control interface by the test
// side's plain GenCP client, standing in for the service's channel (or the
// producer's remote-port proxy) wherever a test needs a device interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

#include <libusb.h>

#include "u3v_device/u3v_device_interface.h"
#include "usb_camera/plain_gencp.h"

namespace usb_test {

// Each call is one exchange through the client: no splitting into chunks, and the flags and the
// last parameter of read_mem and write_mem are ignored. Callers keep their transfers within what
// the camera takes at once.
class plain_gencp_device : public u3vdrv::u3v_device_interface {
public:
    explicit plain_gencp_device(libusb_device_handle* handle) : client_(handle) {}

    std::string_view get_log_id() const override { return "|emulated|"; }

    std::expected<std::size_t, std::error_code> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                                         u3vdrv::mem_access_flags, std::int64_t) override
    {
        // The length must fit into 16 bits; 65536 would be cut to 0.
        const auto ack = client_.read(address, static_cast<std::uint16_t>(destination.size()));
        // A missing acknowledge and one with an error status both become io_error, so a test
        // cannot tell them apart here.
        if (!ack || ack->status != 0)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        // The smaller size guards both sides: a short answer gives a short count, and a long one
        // does not overrun the destination.
        const std::size_t count = std::min(destination.size(), ack->payload.size());
        std::copy_n(ack->payload.begin(), count, destination.begin());
        return count;
    }

    std::expected<std::size_t, std::error_code> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                                          u3vdrv::mem_access_flags, std::int64_t) override
    {
        const auto ack = client_.write(address, data);
        if (!ack || ack->status != 0)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        return data.size();
    }

    // Sends the lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02
    // 01.
    std::error_code write_u32(std::uint64_t address, std::uint32_t value)
    {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        const auto written = write_mem(address, bytes, u3vdrv::mem_access_flags::none, 0);
        return written ? std::error_code() : written.error();
    }

private:
    usb_camera::plain::gencp_client client_;
};

} // namespace usb_test
