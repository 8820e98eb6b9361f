// Test side of the emulated camera, written with plain libusb calls only:
// finding a camera by serial number, and GenCP requests and acknowledges on
// its control endpoints. Used by the USB tests and the runner's probe program,
// so that they check the camera against the standard and not against our own
// device layer.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace usb_camera::plain {

/// The libusb device whose serial-number string is `serial`, referenced; null when absent.
libusb_device* find_by_serial(libusb_context* context, std::string_view serial);

struct ack {
    uint32_t prefix = 0;
    uint16_t status = 0;
    uint16_t command_id = 0;
    uint16_t length = 0;
    uint16_t request_id = 0;
    std::vector<uint8_t> payload;
    size_t size = 0;  // bytes received
};

std::vector<uint8_t> make_readmem(uint16_t request_id, uint64_t address, uint16_t length);
std::vector<uint8_t> make_writemem(uint16_t request_id, uint64_t address, std::span<const uint8_t> data,
                                   bool request_ack = true);

/// GenCP over the control interface (interface 0, endpoints 0x01 and 0x81),
/// one synchronous bulk transfer per packet.
class gencp_client {
public:
    explicit gencp_client(libusb_device_handle* handle, unsigned timeout_ms = 1000)
        : handle_(handle), timeout_ms_(timeout_ms) {}

    /// libusb result of sending one packet.
    int send(std::span<const uint8_t> packet);
    /// One packet from the IN endpoint; the libusb error when none came.
    int receive(ack& out, unsigned timeout_ms, size_t capacity = 1024);

    /// READMEM; waits past PENDING_ACKs. The acknowledge, or no value on a USB error.
    std::optional<ack> read(uint64_t address, uint16_t length);
    std::optional<ack> write(uint64_t address, std::span<const uint8_t> data);

    std::optional<uint32_t> read_u32(uint64_t address);
    std::optional<uint64_t> read_u64(uint64_t address);
    std::optional<std::string> read_string(uint64_t address);
    bool write_u32(uint64_t address, uint32_t value);
    /// Reads any length in chunks of `chunk` bytes and then the exact
    /// remainder, as a host that trusts the camera's byte-granular access does.
    std::optional<std::vector<uint8_t>> read_block(uint64_t address, size_t length, uint16_t chunk = 512);

    uint16_t next_request_id() { return request_id_++; }

private:
    std::optional<ack> exchange(const std::vector<uint8_t>& request, uint16_t request_id);

    libusb_device_handle* handle_;
    unsigned timeout_ms_;
    uint16_t request_id_ = 1;
};

} // namespace usb_camera::plain
