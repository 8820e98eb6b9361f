// Addresses of the bootstrap registers the service reads or writes, relative
// to the base of their map, and the capability bits it looks at.
#pragma once

#include <cstdint>

namespace u3vdrv::impl {

// Technology agnostic bootstrap register map, at address 0.
namespace abrm {
inline constexpr std::uint64_t user_defined_name = 0x184;
inline constexpr std::uint64_t user_defined_name_size = 64;
inline constexpr std::uint64_t device_capability = 0x1C4;
inline constexpr std::uint64_t maximum_device_response_time = 0x1CC;
inline constexpr std::uint64_t manifest_table_address = 0x1D0;
inline constexpr std::uint64_t sbrm_address = 0x1D8;
} // namespace abrm

// USB3 Vision bootstrap register map, at SBRM_Address.
namespace sbrm {
inline constexpr std::uint64_t u3vcp_capability = 0x04;
inline constexpr std::uint64_t maximum_command_transfer_length = 0x14;
inline constexpr std::uint64_t maximum_acknowledge_transfer_length = 0x18;
inline constexpr std::uint64_t sirm_address = 0x20;
inline constexpr std::uint64_t sirm_length = 0x28;
inline constexpr std::uint64_t eirm_address = 0x2C;
inline constexpr std::uint64_t eirm_length = 0x34;
} // namespace sbrm

// Event interface register map, at EIRM_Address.
namespace eirm {
inline constexpr std::uint64_t event_test_control = 0x08;
} // namespace eirm

namespace device_capability_bit {
inline constexpr unsigned user_name_available = 0;
inline constexpr unsigned access_privilege_available = 1;
inline constexpr unsigned message_channel_supported = 2;
inline constexpr unsigned timestamp_supported = 3;
inline constexpr unsigned string_encoding_shift = 4; // four bits
inline constexpr unsigned family_register_available = 8;
inline constexpr unsigned sbrm_supported = 9;
inline constexpr unsigned endianess_registers_supported = 10;
inline constexpr unsigned written_length_field_supported = 11;
} // namespace device_capability_bit

namespace u3vcp_capability_bit {
inline constexpr unsigned sirm_available = 0;
inline constexpr unsigned eirm_available = 1;
inline constexpr unsigned iidc2_available = 2;
} // namespace u3vcp_capability_bit

constexpr bool bit_set(std::uint64_t value, unsigned bit) noexcept
{
    return ((value >> bit) & 1u) != 0;
}

} // namespace u3vdrv::impl
