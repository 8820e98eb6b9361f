// Conversions between register bytes and numbers, by byte order and sign, and
// the value range of a field of a given bit width. Register nodes turn what a
// port reads into values with these, and values into the bytes they write.
#pragma once

#include "genicam_parser/genicam_enums.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace GenICam::impl {

/// The widest integer register, in bytes.
inline constexpr std::size_t max_integer_register_length = 8;

/// BigEndian takes the first byte as the most significant. Only the first
/// 8 bytes count; an empty span gives 0.
std::uint64_t bytes_to_uint64(Endianess_t endianess, std::span<const std::byte> bytes) noexcept;
/// As bytes_to_uint64, sign-extended from the top bit of the bytes when is_signed.
std::int64_t bytes_to_int64(Endianess_t endianess, std::span<const std::byte> bytes, bool is_signed) noexcept;
/// The low destination.size() bytes of the value (at most 8), in the byte order.
void uint64_to_bytes(Endianess_t endianess, std::uint64_t value, std::span<std::byte> destination) noexcept;

std::array<std::byte, 4> float_to_bytes(Endianess_t endianess, float value) noexcept;
std::array<std::byte, 8> double_to_bytes(Endianess_t endianess, double value) noexcept;
/// 4 bytes are a single widened to double; otherwise the first 8 bytes are a
/// double (missing bytes count as 0).
double bytes_to_double(Endianess_t endianess, std::span<const std::byte> bytes) noexcept;

/// Bit bits-1 copied into the bits above it; bits of 0 or 64 and more change nothing.
std::int64_t sign_extend(std::uint64_t value, unsigned bits) noexcept;

/// The smallest value of a field of that many bits (1 to 64).
std::int64_t min_for_bits(unsigned bits, bool is_signed) noexcept;
/// The largest; 64 bits give INT64_MAX for both signs.
std::int64_t max_for_bits(unsigned bits, bool is_signed) noexcept;

/// True when a field of that many bits holds the value without losing any of
/// it: within min_for_bits..max_for_bits. A signed 64-bit field holds every
/// value; an unsigned one refuses negative values as its Min of 0 says (a
/// register above INT64_MAX reads negative and cannot be written back as such).
bool fits_in_bits(std::int64_t value, unsigned bits, bool is_signed) noexcept;

} // namespace GenICam::impl
