// Reading one 64-byte manifest entry.
#include "u3v_device/manifest_entry.h"

#include <algorithm>

#include "u3v_device/little_endian.h"

namespace u3vdrv::impl {

// Picks the fields out of a raw entry at fixed offsets; the span's fixed extent guarantees 64
// bytes, so no load needs a size check.
manifest_entry manifest_entry::parse(std::span<const std::uint8_t, size> bytes) noexcept
{
    manifest_entry entry;
    entry.genicam_file_version = load_le<std::uint32_t>(bytes, 0);
    entry.schema_and_type = load_le<std::uint32_t>(bytes, 4);
    entry.register_address = load_le<std::uint64_t>(bytes, 8);
    entry.file_size = load_le<std::uint64_t>(bytes, 16);
    // The hash fills bytes 24 to 43.
    std::copy_n(bytes.begin() + 24, entry.sha1_hash.size(), entry.sha1_hash.begin());
    return entry;
}

} // namespace u3vdrv::impl
