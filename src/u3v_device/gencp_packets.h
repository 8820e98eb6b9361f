// The GenCP wire layout of the control channel: the request prefix, the
// READMEM and WRITEMEM requests and the acknowledge header, in one place.
// Builders write into a buffer the caller owns (no allocation); the parser
// checks sizes before it reads and never trusts a length the device sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The protocol's own numbers: command ids, the request prefix and the sizes
// of its fixed parts.
namespace GenCP {

enum class CommandID : std::uint16_t {
    READMEM_CMD = 0x0800,
    READMEM_ACK = 0x0801,
    WRITEMEM_CMD = 0x0802,
    WRITEMEM_ACK = 0x0803,
    PENDING_ACK = 0x0805,
    EVENT_CMD = 0x0C00,
};

// "U3VC" read as a little-endian 32-bit value.
inline constexpr std::uint32_t control_prefix = 0x43563355;
inline constexpr std::uint16_t flag_request_ack = 0x4000;
// The status parse_ack_packet gives a packet it cannot read.
inline constexpr std::uint16_t status_invalid_header = 0x800E;

inline constexpr std::size_t command_header_size = 12;
inline constexpr std::size_t ack_header_size = 12;
inline constexpr std::size_t readmem_request_size = 24;
// Prefix and address in front of a WRITEMEM's data.
inline constexpr std::size_t writemem_request_overhead = 20;
// The leading reserved field and the count field of WRITEMEM_ACK and PENDING_ACK payloads.
inline constexpr std::size_t short_ack_payload_size = 4;

} // namespace GenCP

namespace u3vdrv::impl {

// The 12-byte prefix of every request.
struct gencp_command_header {
    std::uint32_t prefix = GenCP::control_prefix;
    std::uint16_t flags = 0;
    std::uint16_t command_id = 0;
    std::uint16_t length = 0;
    std::uint16_t request_id = 0;

    void write_to(std::span<std::uint8_t, GenCP::command_header_size> out) const noexcept;
};

// The 12-byte header of every acknowledge.
struct gencp_ack_header {
    std::uint32_t prefix = 0;
    std::uint16_t status = 0;
    std::uint16_t command_id = 0;
    std::uint16_t length = 0;
    std::uint16_t request_id = 0;

    static gencp_ack_header read_from(std::span<const std::uint8_t, GenCP::ack_header_size> in) noexcept;
};

// One received acknowledge as the channel matches it. A packet that cannot
// be read has status 0x800E, request id 0 and no payload.
struct ack_packet_view {
    std::uint32_t status = 0;
    std::uint16_t command_id = 0;
    std::uint16_t request_id = 0;
    std::span<const std::uint8_t> payload;
};

// The length a READMEM asks for: GenCP reads whole 32-bit words.
constexpr std::size_t round_up_to_word(std::size_t length) noexcept
{
    return (length + 3) & ~std::size_t{3};
}

void build_readmem_request(std::span<std::uint8_t, GenCP::readmem_request_size> out, std::uint16_t request_id,
                           std::uint64_t address, std::uint16_t read_length) noexcept;

// 20 bytes plus the data rounded up to whole 32-bit words.
constexpr std::size_t writemem_request_size(std::size_t data_length) noexcept
{
    return GenCP::writemem_request_overhead + round_up_to_word(data_length);
}

// out must hold writemem_request_size(data.size()) bytes; the data is
// followed by zero bytes up to the next word.
void build_writemem_request(std::span<std::uint8_t> out, std::uint16_t request_id, bool request_ack,
                            std::uint64_t address, std::span<const std::uint8_t> data) noexcept;

ack_packet_view parse_ack_packet(std::span<const std::uint8_t> received);

} // namespace u3vdrv::impl
