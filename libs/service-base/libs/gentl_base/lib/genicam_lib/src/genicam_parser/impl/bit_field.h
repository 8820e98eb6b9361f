// GenICam::impl::bit_field: a field of bits inside a register value, as the
// Bit or LSB/MSB elements of a masked register give it. Bit numbers count
// from the least significant bit of the value for LittleEndian registers and
// from the most significant bit of the register for BigEndian ones.
#pragma once

#include "genicam_parser/genicam_enums.h"

#include <cstdint>
#include <optional>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam::impl {

/// The bit numbers of a field's bounds, as written in the element.
struct bit_range {
    std::uint64_t lsb = 0;
    std::uint64_t msb = 0;
};

struct bit_field {
    /// The field's bits in the raw register value.
    std::uint64_t mask = 0;
    /// The position of the field's least significant bit in the raw value.
    std::uint64_t shift = 0;

    /// The number of bits of the field.
    unsigned width() const noexcept;
};

/// Bit gives LSB = MSB = Bit; otherwise LSB and MSB when both parse; otherwise (0, 0).
bit_range get_element_lsb_msb(const pugi::xml_node& element);

/// The field of the bounds in a register of length bytes (1 to 8). Empty when
/// a bound lies beyond the register or the bounds are in the wrong order for
/// the byte order (the field would have no bits).
std::optional<bit_field> make_bit_field(Endianess_t endianess, std::uint64_t length, bit_range bounds) noexcept;

/// The field of the element, or empty after logging why it cannot be one.
std::optional<bit_field> make_bit_field(const pugi::xml_node& element, Endianess_t endianess,
                                        std::uint64_t length);

/// The raw value with the field replaced by the low bits of value; value bits
/// beyond the field are dropped.
std::uint64_t insert_bit_field(const bit_field& field, std::int64_t value, std::uint64_t raw) noexcept;
/// The field's bits, sign-extended from the field's top bit unless is_unsigned.
std::int64_t extract_bit_field(const bit_field& field, bool is_unsigned, std::uint64_t raw) noexcept;

} // namespace GenICam::impl
