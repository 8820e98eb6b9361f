// Value texts and number formats of generated GenICam XML. Formatting goes
// through fmt, which is locale-independent and matches printf's "%f" and
// "%.17g" digit for digit.
#include "genicam_gen/xml_texts.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace genicam_gen {

namespace {

// The enumerator's numeric value is the index into the table, so each table below must list its
// texts in the numeric order of its enum. The results point to string literals and stay valid for
// the whole run.
template <class Enum, std::size_t N>
const char* text_of(Enum value, const std::array<const char*, N>& texts)
{
    const auto index = static_cast<std::underlying_type_t<Enum>>(value);
    // The test for negatives is compiled only for signed underlying types, where it can be true;
    // unsigned ones go straight to the upper bound.
    if constexpr (std::is_signed_v<decltype(index)>)
        if (index < 0)
            return "";
    // With four texts, value 3 gives the last one and value 4 gives the empty text.
    return static_cast<std::size_t>(index) < N ? texts[static_cast<std::size_t>(index)] : "";
}

constexpr std::array<const char*, 2> yes_no{"Yes", "No"};
constexpr std::array<const char*, 3> access{"RW", "RO", "WO"};
constexpr std::array<const char*, 3> caching{"WriteThrough", "WriteAround", "NoCache"};
constexpr std::array<const char*, 2> sign{"Signed", "Unsigned"};
constexpr std::array<const char*, 2> endianness{"LittleEndian", "BigEndian"};
constexpr std::array<const char*, 4> slope{"Increasing", "Decreasing", "Varying", "Automatic"};
constexpr std::array<const char*, 7> int_representation{"Linear",     "Logarithmic", "Boolean",   "PureNumber",
                                                        "HexNumber", "IPV4Address", "MACAddress"};
constexpr std::array<const char*, 3> float_representation{"Linear", "Logarithmic", "PureNumber"};
constexpr std::array<const char*, 3> display_notation{"Automatic", "Fixed", "Scientific"};
constexpr std::array<const char*, 4> visibility{"Beginner", "Expert", "Guru", "Invisible"};
constexpr std::array<const char*, 2> name_space{"Custom", "Standard"};
// The index is not the number in the text: enumerator value 0 prints -1, value 1 prints 0 and
// value 2 prints +1.
constexpr std::array<const char*, 3> merge_priority{"-1", "0", "+1"};
constexpr std::array<const char*, 7> standard_name_spaces{"None", "IIDC", "GEV", "CL", "U3V", "CXP", "CLHS"};

// The whole text must be consumed, so a number followed by other characters does not count.
// from_chars ignores the locale, as fmt does, so both sides agree on the decimal point.
bool reads_back_as(const std::string& text, double value)
{
    double parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return error == std::errc{} && end == text.data() + text.size() && parsed == value;
}

} // namespace

const char* enum_text(GenICam::YesNo_t value) { return text_of(value, yes_no); }
const char* enum_text(GenICam::Access_t value) { return text_of(value, access); }
const char* enum_text(GenICam::CachingMode_t value) { return text_of(value, caching); }
const char* enum_text(GenICam::Sign_t value) { return text_of(value, sign); }
const char* enum_text(GenICam::Endianess_t value) { return text_of(value, endianness); }
const char* enum_text(GenICam::Slope_t value) { return text_of(value, slope); }
const char* enum_text(GenICam::IntRepresentation_t value) { return text_of(value, int_representation); }
const char* enum_text(GenICam::FloatRepresentation_t value) { return text_of(value, float_representation); }
const char* enum_text(GenICam::DisplayNotation_t value) { return text_of(value, display_notation); }
const char* enum_text(GenICam::Visibility_t value) { return text_of(value, visibility); }
const char* enum_text(GenICam::NameSpace_t value) { return text_of(value, name_space); }
const char* enum_text(GenICam::MergePriority_t value) { return text_of(value, merge_priority); }
const char* enum_text(standard_name_space value) { return text_of(value, standard_name_spaces); }

std::string format_signed(std::int64_t value)
{
    return fmt::format("{}", value);
}

std::string format_unsigned(std::uint64_t value)
{
    return fmt::format("{}", value);
}

// Negative values stay decimal because fmt puts the sign in front of the hex digits: -16 would
// come out as 0x-10.
std::string format_address(std::int64_t value)
{
    return value < 0 ? fmt::format("{}", value) : fmt::format("0x{:X}", value);
}

std::string format_prefixed_hex(std::uint64_t value)
{
    return fmt::format("0x{:X}", value);
}

std::string format_hex(std::uint64_t value)
{
    return fmt::format("{:X}", value);
}

// Seventeen significant digits are enough for every finite double to read back unchanged, at the
// price of long texts: 0.1 prints as 0.10000000000000001.
std::string format_float_value(double value)
{
    return fmt::format("{:.17g}", value);
}

std::string format_fixed(double value)
{
    auto text = fmt::format("{:f}", value);
    // 2.5 prints as 2.500000, which reads back equal and is kept. 1e-7 prints as 0.000000, which
    // reads back as 0, so it falls through to the shortest form, 1e-07. Infinities and NaN return
    // at once with fmt's own text; a NaN would never compare equal to itself.
    if (!std::isfinite(value) || reads_back_as(text, value))
        return text;
    // Shortest text that reads back exactly (fixed or scientific as fmt picks).
    return fmt::format("{}", value);
}

} // namespace genicam_gen
