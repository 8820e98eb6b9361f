// The layout of the software-property settings blob, kept in one place. All
// integers are little-endian, with no padding:
//
//   ser_header                 magic u32, version u8, range flag u8, count u16
//   count fixed records        id u64, value 8 bytes
//   ser_header_range_entries   magic u32, size u32   (only when range entries exist)
//   range records, size bytes  id u64, length u16, length bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace gds_service::soft_prop_serialization {

struct ser_header {
    static constexpr std::uint32_t magic_value = 0xEF445BA7;
    static constexpr std::uint8_t current_version = 1;
    static constexpr std::size_t size = 8;

    std::uint32_t magic = magic_value;
    std::uint8_t version = current_version;
    // Non-zero: a range section follows the fixed records.
    std::uint8_t range_flag = 1;
    std::uint16_t count = 0;
};

struct ser_header_range_entries {
    static constexpr std::uint32_t magic_value = 0xEF445BA8;
    static constexpr std::size_t size = 8;

    std::uint32_t magic = magic_value;
    // Bytes of range records after this header.
    std::uint32_t records_size = 0;
};

/// A fixed record: id, then the 8-byte value.
inline constexpr std::size_t fixed_record_size = 16;
/// A range record's head: id, then the u16 length of the bytes that follow.
inline constexpr std::size_t range_record_head_size = 10;

} // namespace gds_service::soft_prop_serialization
