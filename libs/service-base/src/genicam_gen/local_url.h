// The local URL by which a GenTL consumer finds a generated description in a
// port: "local:<name>_<hash>.xml;<address>;<length>?SchemaVersion=1.1.0",
// numbers in upper-case hexadecimal. The hash puts the text's identity into
// the file name, so a consumer that caches descriptions by name never takes
// an old text for a new one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace genicam_gen {

/// The 64-bit string hash that the URLs have always carried (MurmurHash
/// variant, multiplier 0xC6A4A7935BD1E995, seed 0xC70F6907, bytes read
/// little-endian). Coded here so that no standard library can change it.
std::uint64_t local_url_hash(std::string_view text) noexcept;

std::string make_local_url(std::string_view name, std::uint64_t address, std::uint64_t length,
                           std::string_view text);

} // namespace genicam_gen
