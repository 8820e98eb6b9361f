// FourCC codes as the image pipeline writes them: four characters packed into
// a 32-bit value, the first character in the lowest byte ("Y800" is
// 0x30303859). Characters are taken as unsigned bytes, so a byte of 0x80 or
// above never spreads its sign into the higher characters.
#pragma once

#include <cstdint>

namespace gds_helper {

constexpr uint32_t make_fourcc(char c0, char c1, char c2, char c3) noexcept
{
    return uint32_t{static_cast<unsigned char>(c0)} | uint32_t{static_cast<unsigned char>(c1)} << 8 |
           uint32_t{static_cast<unsigned char>(c2)} << 16 | uint32_t{static_cast<unsigned char>(c3)} << 24;
}

/// From a literal of exactly four characters, e.g. make_fourcc("Y10 ").
constexpr uint32_t make_fourcc(const char (&code)[5]) noexcept
{
    return make_fourcc(code[0], code[1], code[2], code[3]);
}

} // namespace gds_helper
