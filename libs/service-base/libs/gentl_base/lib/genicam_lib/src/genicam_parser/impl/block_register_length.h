// The largest block register (Register, StringReg) the parser accepts. A
// camera description or a pLength node may give any 64-bit length; a string
// read allocates a buffer of it, so a length beyond every real register is
// refused instead of attempted.
#pragma once

#include <cstdint>
#include <system_error>

namespace GenICam::impl {

class node_base_data;
class register_address_eval;

inline constexpr std::uint64_t max_block_register_length = std::uint64_t{16} * 1024 * 1024;

/// 0x80000102, logged, for a length beyond the bound.
std::error_code check_block_length(const node_base_data& node, std::uint64_t length);

/// Load time: logs a constant length beyond the bound once (pLength values are
/// checked at each access).
void report_block_length_at_load(const node_base_data& node, const register_address_eval& address);

} // namespace GenICam::impl
