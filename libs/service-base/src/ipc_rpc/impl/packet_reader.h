// Reads received packets. A packet lies in shared memory that the peer can
// change at any moment, so each reader copies the fixed fields out once and
// bounds every chunk by the size it checked; nothing is read a second time.
// Every kind has its minimum length (16 for the header, 96 for call_start,
// 24 for the others) and a packet_size beyond the received bytes is refused.
#pragma once

#include "ipc_rpc/impl/rpc_packet.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace ipc_rpc::impl {

enum class packet_fault {
    too_small,         // fewer than 16 bytes received
    packet_size_too_large, // packet_size exceeds the bytes received
};

/// A packet whose header was checked: `bytes` are exactly its packet_size
/// bytes (which may be fewer than a kind's fixed header; the kind readers
/// check that).
struct received_packet {
    rpc_packet_header header;
    std::span<const std::byte> bytes;
};

std::expected<received_packet, packet_fault> read_packet(std::span<const std::byte> slot) noexcept;

struct call_start_fields {
    uint64_t seq_id;
    rpc_flags flags;
    object_handle handle;
    uint32_t total;
    uint32_t reply_cell; // 0: none; else 1 + a cell index the peer chose (unchecked)
    char name_bytes[function_name_size];
    std::size_t name_length; // up to the first NUL, at most 64
    std::span<const std::byte> chunk;

    std::string_view name() const noexcept { return {name_bytes, name_length}; }
};

struct step_fields { // call_step and ret_step
    uint64_t seq_id;
    uint64_t offset;
    std::span<const std::byte> chunk;
};

struct ret_start_fields {
    uint64_t seq_id;
    uint64_t total;
    std::span<const std::byte> chunk;
};

struct ret_err_fields {
    uint64_t seq_id;
    int32_t code;
    std::span<const std::byte> block;
};

struct ret_file_fields {
    uint64_t seq_id;
    uint64_t total;
    uint64_t token;
};

struct call_close_fields {
    uint64_t seq_id;
    rpc_flags flags;
    object_handle handle;
};

// Each takes a packet's own bytes (received_packet::bytes) and fails with RPC
// code 30 ("Received bad packet") when they are fewer than the kind's header.
std::expected<call_start_fields, std::error_code> read_call_start(std::span<const std::byte> packet) noexcept;
std::expected<step_fields, std::error_code> read_step(std::span<const std::byte> packet) noexcept;
std::expected<ret_start_fields, std::error_code> read_ret_start(std::span<const std::byte> packet) noexcept;
std::expected<ret_err_fields, std::error_code> read_ret_err(std::span<const std::byte> packet) noexcept;
std::expected<call_close_fields, std::error_code> read_call_close(std::span<const std::byte> packet) noexcept;
std::expected<ret_file_fields, std::error_code> read_ret_file(std::span<const std::byte> packet) noexcept;
/// The token of a file_ack.
std::expected<uint64_t, std::error_code> read_file_ack(std::span<const std::byte> packet) noexcept;

} // namespace ipc_rpc::impl
