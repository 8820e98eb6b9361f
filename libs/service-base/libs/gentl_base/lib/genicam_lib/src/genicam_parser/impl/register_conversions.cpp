// Byte order, sign and field-range conversions of register values.
#include "genicam_parser/impl/register_conversions.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace GenICam::impl {

// Each byte is shifted to its place and OR-ed in, so the host's own byte order plays no part. The
// bytes 12 34 (hex) give 0x1234 as BigEndian and 0x3412 as LittleEndian.
std::uint64_t bytes_to_uint64(Endianess_t endianess, std::span<const std::byte> bytes) noexcept
{
    const std::size_t length = std::min(bytes.size(), max_integer_register_length);
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < length; ++index) {
        const std::size_t significance = endianess == Endianess_t::BigEndian ? length - 1 - index : index;
        // The byte is widened to 64 bits before the shift, which reaches 56 for the eighth byte
        // and would overflow an int.
        value |= std::to_integer<std::uint64_t>(bytes[index]) << (8 * significance);
    }
    return value;
}

std::int64_t bytes_to_int64(Endianess_t endianess, std::span<const std::byte> bytes, bool is_signed) noexcept
{
    const std::uint64_t raw = bytes_to_uint64(endianess, bytes);
    if (!is_signed) {
        // An unsigned 8-byte register with its top bit set comes out negative here; shorter ones
        // cannot.
        return static_cast<std::int64_t>(raw);
    }
    // The width follows the bytes actually used: the single byte 0xFF has 8 bits and becomes -1.
    // An empty span gives 0 bits, which sign_extend passes through as 0.
    const auto bits = static_cast<unsigned>(8 * std::min(bytes.size(), max_integer_register_length));
    return sign_extend(raw, bits);
}

// Value bits that do not fit are dropped without an error: 0x1234 into one byte writes 0x34.
// Destination bytes after the eighth are left as they were.
void uint64_to_bytes(Endianess_t endianess, std::uint64_t value, std::span<std::byte> destination) noexcept
{
    const std::size_t length = std::min(destination.size(), max_integer_register_length);
    for (std::size_t index = 0; index < length; ++index) {
        const std::size_t significance = endianess == Endianess_t::BigEndian ? length - 1 - index : index;
        destination[index] = static_cast<std::byte>(value >> (8 * significance));
    }
}

namespace {

template <std::size_t Size, typename T>
std::array<std::byte, Size> ordered_bytes(Endianess_t endianess, T value) noexcept
{
    static_assert(sizeof(T) == Size);
    // The bytes of the value are taken in host order and reversed only for BigEndian, which is
    // right only on a little-endian host.
    static_assert(std::endian::native == std::endian::little, "register conversions assume a little-endian host");
    auto bytes = std::bit_cast<std::array<std::byte, Size>>(value);
    if (endianess == Endianess_t::BigEndian) {
        std::reverse(bytes.begin(), bytes.end());
    }
    return bytes;
}

} // namespace

std::array<std::byte, 4> float_to_bytes(Endianess_t endianess, float value) noexcept
{
    return ordered_bytes<4>(endianess, value);
}

std::array<std::byte, 8> double_to_bytes(Endianess_t endianess, double value) noexcept
{
    return ordered_bytes<8>(endianess, value);
}

double bytes_to_double(Endianess_t endianess, std::span<const std::byte> bytes) noexcept
{
    if (bytes.size() == 4) {
        std::array<std::byte, 4> single{};
        std::copy(bytes.begin(), bytes.end(), single.begin());
        if (endianess == Endianess_t::BigEndian) {
            std::reverse(single.begin(), single.end());
        }
        return static_cast<double>(std::bit_cast<float>(single));
    }
    std::array<std::byte, 8> whole{};
    const std::size_t length = std::min(bytes.size(), whole.size());
    std::copy_n(bytes.begin(), length, whole.begin());
    if (endianess == Endianess_t::BigEndian) {
        // Only the bytes copied are reversed, not the whole array, so that missing bytes stay the
        // high, zero bytes of the double in both orders.
        std::reverse(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return std::bit_cast<double>(whole);
}

std::int64_t sign_extend(std::uint64_t value, unsigned bits) noexcept
{
    // These widths must leave early: the shift by bits - 1 below is undefined for 0, and 64 bits
    // have nothing left to extend.
    if (bits == 0 || bits >= 64) {
        return static_cast<std::int64_t>(value);
    }
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    const std::uint64_t field = value & ((sign << 1) - 1);
    // Flipping the sign bit and subtracting its weight extends the sign without a branch. With 8
    // bits, 0xFF becomes 0x7F, less 0x80 is -1; 0x7F becomes 0xFF, less 0x80 is 0x7F again.
    return static_cast<std::int64_t>((field ^ sign) - sign);
}

std::int64_t min_for_bits(unsigned bits, bool is_signed) noexcept
{
    if (!is_signed) {
        return 0;
    }
    if (bits == 0 || bits >= 64) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return -(std::int64_t{1} << (bits - 1));
}

std::int64_t max_for_bits(unsigned bits, bool is_signed) noexcept
{
    if (bits == 0 || bits >= 64) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (is_signed) {
        return (std::int64_t{1} << (bits - 1)) - 1;
    }
    // The shift is done unsigned because 63 bits would overflow a signed one; the result, at most
    // INT64_MAX, then fits.
    return static_cast<std::int64_t>((std::uint64_t{1} << bits) - 1);
}

bool fits_in_bits(std::int64_t value, unsigned bits, bool is_signed) noexcept
{
    // A width of 0 means no limit, so negative values pass even when unsigned; the range test
    // below would refuse them.
    if (bits == 0) {
        return true;
    }
    if (bits >= 64) {
        // Every int64 fits a signed field; an unsigned one has no negative values.
        return is_signed || value >= 0;
    }
    return value >= min_for_bits(bits, is_signed) && value <= max_for_bits(bits, is_signed);
}

} // namespace GenICam::impl
