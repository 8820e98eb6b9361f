// Unpacking the zipped GenICam description a camera may store instead of the
// plain XML: the archive's first member, read from memory. The archive comes
// from the camera and is hostile input: a member that claims more than the
// caller allows is refused before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>
#include <vector>

namespace gds_shared {

/// The largest unpacked member accepted by default: the 64 MiB register
/// window a served document may occupy.
inline constexpr std::uint64_t max_unzipped_size = std::uint64_t{64} << 20;

/// The first member of the in-memory zip archive `bytes`; more members are
/// ignored with a warning. Every failure (damaged or empty archive, a member
/// larger than `size_limit`) is errc::protocol_error, with the reason logged.
std::expected<std::vector<std::byte>, std::error_code> extract_zip_data(std::span<const std::byte> bytes,
                                                                       std::uint64_t size_limit = max_unzipped_size);

} // namespace gds_shared
