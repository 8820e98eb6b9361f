// GenCP requests and acknowledges over plain libusb bulk transfers.
#include "usb_camera/plain_gencp.h"

#include <algorithm>

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera::plain {

// Finds a camera on the bus by its serial string and exchanges GenCP register reads and writes
// with it over synchronous bulk transfers. A read or write takes the next request id, builds its
// packet, and hands both to exchange, which sends the packet and receives until the acknowledge
// with that id arrives. The typed helpers sit on top and give a value only when the status is 0
// and the payload has exactly the size asked for. The device comes back with a reference of its
// own, which the caller has to drop.
libusb_device* find_by_serial(libusb_context* context, std::string_view serial)
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count && found == nullptr; ++i) {
        libusb_device_descriptor descriptor{};
        // The descriptor is checked first, so a device without a serial string or of another class
        // is never opened.
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.iSerialNumber == 0 ||
            descriptor.bDeviceClass != 0xEF) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        if (libusb_open(list[i], &handle) != 0) {
            continue;
        }
        unsigned char text[256] = {};
        const int n = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text);
        libusb_close(handle);
        if (n > 0 && std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(n)) == serial) {
            // Takes a reference before the list is freed below, since freeing it drops one from
            // each device in it.
            found = libusb_ref_device(list[i]);
        }
    }
    if (count >= 0) {
        libusb_free_device_list(list, 1);
    }
    return found;
}

std::vector<uint8_t> make_readmem(uint16_t request_id, uint64_t address, uint16_t length)
{
    std::vector<uint8_t> packet;
    // The 12 counts what follows the request id: 8 bytes of address, 2 of zeros and 2 of read
    // length.
    wire::appender(packet).u32(u3v::control_prefix).u16(u3v::flag_request_ack).u16(u3v::readmem_cmd)
        .u16(12).u16(request_id).u64(address).u16(0).u16(length);
    return packet;
}

std::vector<uint8_t> make_writemem(uint16_t request_id, uint64_t address, std::span<const uint8_t> data,
                                   bool request_ack)
{
    std::vector<uint8_t> packet;
    // The length field covers the address and the data, so 4 bytes of data give 12. It has 16
    // bits, which limits data to 65527 bytes.
    wire::appender(packet).u32(u3v::control_prefix).u16(request_ack ? u3v::flag_request_ack : 0)
        .u16(u3v::writemem_cmd).u16(static_cast<uint16_t>(8 + data.size())).u16(request_id)
        .u64(address).bytes(data);
    return packet;
}

int gencp_client::send(std::span<const uint8_t> packet)
{
    int sent = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads from it.
    return libusb_bulk_transfer(handle_, u3v::control_out_endpoint, const_cast<uint8_t*>(packet.data()),
                                static_cast<int>(packet.size()), &sent, timeout_ms_);
}

int gencp_client::receive(ack& out, unsigned timeout_ms, size_t capacity)
{
    std::vector<uint8_t> buffer(capacity);
    int received = 0;
    const int result = libusb_bulk_transfer(handle_, u3v::control_in_endpoint, buffer.data(),
                                            static_cast<int>(buffer.size()), &received, timeout_ms);
    if (result != 0) {
        return result;
    }
    out = ack{};
    out.size = static_cast<size_t>(received);
    std::span<const uint8_t> bytes(buffer.data(), out.size);
    // A packet shorter than the header still returns 0, with its size set and the other fields
    // left at zero.
    if (bytes.size() >= u3v::ack_header_size) {
        out.prefix = wire::get<uint32_t>(bytes, 0);
        out.status = wire::get<uint16_t>(bytes, 4);
        out.command_id = wire::get<uint16_t>(bytes, 6);
        out.length = wire::get<uint16_t>(bytes, 8);
        out.request_id = wire::get<uint16_t>(bytes, 10);
        out.payload.assign(bytes.begin() + u3v::ack_header_size, bytes.end());
    }
    return 0;
}

std::optional<ack> gencp_client::exchange(const std::vector<uint8_t>& request, uint16_t request_id)
{
    if (send(request) != 0) {
        return std::nullopt;
    }
    ack answer;
    // Each receive gets the full timeout again, so a pending acknowledge or a late answer to an
    // earlier request extends the total wait.
    while (receive(answer, timeout_ms_) == 0) {
        if (answer.request_id != request_id) {
            continue;
        }
        if (answer.command_id == u3v::pending_ack) {
            continue;
        }
        return answer;
    }
    return std::nullopt;
}

std::optional<ack> gencp_client::read(uint64_t address, uint16_t length)
{
    const uint16_t id = next_request_id();
    return exchange(make_readmem(id, address, length), id);
}

std::optional<ack> gencp_client::write(uint64_t address, std::span<const uint8_t> data)
{
    const uint16_t id = next_request_id();
    return exchange(make_writemem(id, address, data), id);
}

std::optional<uint32_t> gencp_client::read_u32(uint64_t address)
{
    auto answer = read(address, 4);
    if (!answer || answer->status != 0 || answer->payload.size() != 4) {
        return std::nullopt;
    }
    return wire::get<uint32_t>(answer->payload, 0);
}

std::optional<uint64_t> gencp_client::read_u64(uint64_t address)
{
    auto answer = read(address, 8);
    if (!answer || answer->status != 0 || answer->payload.size() != 8) {
        return std::nullopt;
    }
    return wire::get<uint64_t>(answer->payload, 0);
}

std::optional<std::string> gencp_client::read_string(uint64_t address)
{
    auto answer = read(address, 64);
    if (!answer || answer->status != 0 || answer->payload.size() != 64) {
        return std::nullopt;
    }
    // Text ends at the first zero byte; without one, all 64 bytes are the string.
    const auto end = std::find(answer->payload.begin(), answer->payload.end(), 0);
    return std::string(answer->payload.begin(), end);
}

bool gencp_client::write_u32(uint64_t address, uint32_t value)
{
    std::vector<uint8_t> data(4);
    wire::put<uint32_t>(data, 0, value);
    auto answer = write(address, data);
    return answer && answer->status == 0;
}

std::optional<std::vector<uint8_t>> gencp_client::read_block(uint64_t address, size_t length, uint16_t chunk)
{
    std::vector<uint8_t> out;
    while (out.size() < length) {
        // With the default chunk, 1300 bytes are read as 512, 512 and 276. The chunk must be above
        // 0, because the loop advances only by what it reads; a length of 0 sends no request.
        const auto want = static_cast<uint16_t>(std::min<size_t>(chunk, length - out.size()));
        auto answer = read(address + out.size(), want);
        if (!answer || answer->status != 0 || answer->payload.size() != want) {
            return std::nullopt;
        }
        out.insert(out.end(), answer->payload.begin(), answer->payload.end());
    }
    return out;
}

} // namespace usb_camera::plain
