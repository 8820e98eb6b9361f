// Bit-field bounds, masks and the read and merge of a field's bits.
#include "genicam_parser/impl/bit_field.h"

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/register_conversions.h"
#include "genicam_parser/impl/value_parsers.h"

#include <bit>

namespace GenICam::impl {

// Turns the written bounds of a bit field into a mask and a shift, then uses that pair to read and
// merge the field's bits. The element overload of make_bit_field gets the bounds from
// get_element_lsb_msb, passes them to the numeric overload and logs when that one refuses them.
// Byte order matters only while the field is built; insert_bit_field and extract_bit_field work
// from mask and shift alone. The width is counted from the mask instead of being stored beside it.
unsigned bit_field::width() const noexcept
{
    return static_cast<unsigned>(std::popcount(mask));
}

bit_range get_element_lsb_msb(const pugi::xml_node& element)
{
    if (auto bit = parse_uint64(get_element_text(element, "Bit"))) {
        return {*bit, *bit};
    }
    auto lsb = parse_uint64(get_element_text(element, "LSB"));
    auto msb = parse_uint64(get_element_text(element, "MSB"));
    if (lsb && msb) {
        return {*lsb, *msb};
    }
    return {};
}

std::optional<bit_field> make_bit_field(Endianess_t endianess, std::uint64_t length, bit_range bounds) noexcept
{
    if (length == 0 || length > max_integer_register_length) {
        return std::nullopt;
    }
    const std::uint64_t bits = 8 * length;
    // In value-bit numbers (0 the least significant bit) both orders agree.
    std::uint64_t low = bounds.lsb;
    std::uint64_t high = bounds.msb;
    if (endianess == Endianess_t::BigEndian) {
        // Tested before the subtractions below, which are unsigned and would wrap for a bound past
        // the register.
        if (bounds.lsb >= bits || bounds.msb >= bits) {
            return std::nullopt;
        }
        // A 2-byte register with LSB=15 and MSB=8 gives low 0 and high 7, so mask 0xFF and shift
        // 0.
        low = bits - 1 - bounds.lsb;
        high = bits - 1 - bounds.msb;
    }
    if (low > high || high >= bits) {
        return std::nullopt;
    }
    const std::uint64_t width = high - low + 1;
    // Shifting a 64-bit value by 64 is undefined, so a full-width field takes all ones directly.
    const std::uint64_t field_bits = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    return bit_field{field_bits << low, low};
}

std::optional<bit_field> make_bit_field(const pugi::xml_node& element, Endianess_t endianess,
                                        std::uint64_t length)
{
    const bit_range bounds = get_element_lsb_msb(element);
    auto field = make_bit_field(endianess, length, bounds);
    if (!field) {
        log_parser_error("{}. Bit field LSB={} MSB={} does not fit a {}-byte {} register.", describe_element(element),
                         bounds.lsb, bounds.msb, length,
                         endianess == Endianess_t::BigEndian ? "BigEndian" : "LittleEndian");
    }
    return field;
}

std::uint64_t insert_bit_field(const bit_field& field, std::int64_t value, std::uint64_t raw) noexcept
{
    const auto shifted = field.shift >= 64 ? 0 : static_cast<std::uint64_t>(value) << field.shift;
    // With mask 0xF0 and shift 4, value 0x1A merged into raw 0x0305 gives 0x03A5: the 1 falls
    // outside the mask.
    return (raw & ~field.mask) | (shifted & field.mask);
}

std::int64_t extract_bit_field(const bit_field& field, bool is_unsigned, std::uint64_t raw) noexcept
{
    const std::uint64_t bits = field.shift >= 64 ? 0 : (raw & field.mask) >> field.shift;
    if (is_unsigned) {
        return static_cast<std::int64_t>(bits);
    }
    // With mask 0xF0 and shift 4, raw 0xF0 gives bits 0xF, which four-bit sign extension turns
    // into -1.
    return sign_extend(bits, field.width());
}

} // namespace GenICam::impl
