// Building GenCP requests and reading acknowledges.
#include "u3v_device/gencp_packets.h"

#include <algorithm>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "u3v_device/gencp_command_value.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/log_channel.h"

namespace u3vdrv::impl {

namespace {

namespace level = gds_helper::log::level;

// Turns GenCP requests into bytes and received bytes into an ack_packet_view. Both builders write
// a gencp_command_header at the front of the caller's buffer and put the address and the rest
// behind it. The parser checks size, prefix and command id, in that order, before it hands out a
// payload. That payload is a view into the received bytes, so the receive buffer must stay
// unchanged while the view is in use.
bool is_acknowledge(std::uint16_t command_id) noexcept
{
    return command_id == command_value(GenCP::CommandID::READMEM_ACK) ||
           command_id == command_value(GenCP::CommandID::WRITEMEM_ACK) ||
           command_id == command_value(GenCP::CommandID::PENDING_ACK);
}

ack_packet_view unreadable_packet() noexcept
{
    // gencp_status_to_error maps this status to invalid_header, so a caller can treat an
    // unreadable packet like any other failed acknowledge.
    return {GenCP::status_invalid_header, 0, 0, {}};
}

} // namespace

void gencp_command_header::write_to(std::span<std::uint8_t, GenCP::command_header_size> out) const noexcept
{
    // The offsets pack the fields without gaps into 12 bytes. The control prefix 0x43563355 goes
    // out as 55 33 56 43, the characters "U3VC".
    store_le(out, 0, prefix);
    store_le(out, 4, flags);
    store_le(out, 6, command_id);
    store_le(out, 8, length);
    store_le(out, 10, request_id);
}

gencp_ack_header gencp_ack_header::read_from(std::span<const std::uint8_t, GenCP::ack_header_size> in) noexcept
{
    // The values are matched by position, so their order must follow the struct's members. Offset
    // 4 holds the status here, where a request has its flags.
    return {load_le<std::uint32_t>(in, 0), load_le<std::uint16_t>(in, 4), load_le<std::uint16_t>(in, 6),
            load_le<std::uint16_t>(in, 8), load_le<std::uint16_t>(in, 10)};
}

void build_readmem_request(std::span<std::uint8_t, GenCP::readmem_request_size> out, std::uint16_t request_id,
                           std::uint64_t address, std::uint16_t read_length) noexcept
{
    // The length field counts only what follows the header: 24 - 12 = 12 bytes, made of the 8-byte
    // address, 2 zero bytes and the 2-byte read length.
    const gencp_command_header header{GenCP::control_prefix, GenCP::flag_request_ack,
                                      command_value(GenCP::CommandID::READMEM_CMD),
                                      GenCP::readmem_request_size - GenCP::command_header_size, request_id};
    header.write_to(out.first<GenCP::command_header_size>());
    store_le(out, 12, address);
    store_le<std::uint16_t>(out, 20, 0);
    // Goes out as given; rounding to whole words is left to the caller.
    store_le(out, 22, read_length);
}

void build_writemem_request(std::span<std::uint8_t> out, std::uint16_t request_id, bool request_ack,
                            std::uint64_t address, std::span<const std::uint8_t> data) noexcept
{
    // For 5 data bytes, padded is 8, the length field is 16 (address plus padded data) and the
    // request takes 28 bytes of out.
    const std::size_t padded = round_up_to_word(data.size());
    // The claim keeps the write payload below 64 KiB, so the field holds it.
    const gencp_command_header header{GenCP::control_prefix, request_ack ? GenCP::flag_request_ack : std::uint16_t{0},
                                      command_value(GenCP::CommandID::WRITEMEM_CMD),
                                      static_cast<std::uint16_t>(padded + 8), request_id};
    header.write_to(out.first<GenCP::command_header_size>());
    store_le(out, 12, address);
    const auto body = out.subspan(GenCP::writemem_request_overhead, padded);
    // std::copy returns the end of the copied data, and the fill zeroes from there. Without it, 5
    // data bytes would be followed by 3 old bytes of the buffer.
    std::fill(std::copy(data.begin(), data.end(), body.begin()), body.end(), std::uint8_t{0});
}

ack_packet_view parse_ack_packet(std::span<const std::uint8_t> received)
{
    // Must come before first<>(), which is undefined on a shorter span. Exactly 12 bytes pass and
    // give an empty payload.
    if (received.size() < GenCP::ack_header_size) {
        GDS_LOG_LIMITED(level::warn, log_channel, "Invalid packet size {}", received.size());
        return unreadable_packet();
    }
    const auto header = gencp_ack_header::read_from(received.first<GenCP::ack_header_size>());
    if (header.prefix != GenCP::control_prefix) {
        GDS_LOG_LIMITED(level::warn, log_channel, "Invalid prefix {:#x}", header.prefix);
        return unreadable_packet();
    }
    // Refuses request ids too, such as EVENT_CMD.
    if (!is_acknowledge(header.command_id)) {
        GDS_LOG_LIMITED(level::warn, log_channel, "Invalid cmd-id {:#x}", header.command_id);
        return unreadable_packet();
    }
    // The header's length field is not trusted: the payload is what arrived.
    return {header.status, header.command_id, header.request_id, received.subspan(GenCP::ack_header_size)};
}

} // namespace u3vdrv::impl
