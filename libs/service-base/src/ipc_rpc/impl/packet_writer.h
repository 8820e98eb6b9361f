// Writes single packets into a slot. Each header is built zero-initialised
// and copied in whole, so reserved fields and padding never carry stale
// memory to the peer. Every function returns the packet's size; the caller
// makes sure the chunk fits (the block splitter does).
#pragma once

#include "ipc_rpc/impl/rpc_packet.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ipc_rpc::impl {

std::size_t write_call_close(std::span<std::byte> slot, uint64_t seq_id, rpc_flags flags, object_handle handle);
/// The name is cut to 64 bytes; shorter names are NUL-padded. `reply_cell`:
/// 0, or 1 + the cell in which the caller waits for a one-packet reply.
std::size_t write_call_start(std::span<std::byte> slot, uint64_t seq_id, rpc_flags flags, object_handle handle,
                             std::string_view name, uint32_t total, std::span<const std::byte> chunk,
                             uint32_t reply_cell = 0);
std::size_t write_step(std::span<std::byte> slot, rpc_packet_type type, uint64_t seq_id, uint64_t offset,
                       std::span<const std::byte> chunk);
std::size_t write_ret_start(std::span<std::byte> slot, uint64_t seq_id, uint64_t total,
                            std::span<const std::byte> chunk);
std::size_t write_ret_err(std::span<std::byte> slot, uint64_t seq_id, int32_t code,
                          std::span<const std::byte> block);
std::size_t write_ret_file(std::span<std::byte> slot, uint64_t seq_id, uint64_t total, uint64_t token);
std::size_t write_file_ack(std::span<std::byte> slot, uint64_t token);

} // namespace ipc_rpc::impl
