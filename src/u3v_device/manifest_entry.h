// One entry of a camera's manifest table: where one GenICam description file
// lies in device memory, its size, format and hash.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace u3vdrv::impl {

struct manifest_entry {
    static constexpr std::size_t size = 64;
    // The table: an entry count, then the entries from this offset.
    static constexpr std::uint64_t entries_offset = 8;
    static constexpr std::uint64_t max_entry_count = 64;

    std::uint32_t genicam_file_version = 0;
    // Schema and file type; bits 10 to 15 are the file format.
    std::uint32_t schema_and_type = 0;
    std::uint64_t register_address = 0;
    std::uint64_t file_size = 0;
    std::array<std::uint8_t, 20> sha1_hash{};

    std::uint32_t file_format() const noexcept { return (schema_and_type >> 10) & 0x3F; }

    static manifest_entry parse(std::span<const std::uint8_t, size> bytes) noexcept;
};

} // namespace u3vdrv::impl
