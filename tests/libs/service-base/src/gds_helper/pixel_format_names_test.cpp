// Pixel-format names: the listed edge cases, the producer's differences, the
// exact set of named values, and the PFNC layout of every standard value
// checked against its name, so that a mistyped value or size field shows.
#include "gds_helper/pixel_format_name_table.h"
#include "gds_helper/pixel_format_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace {

using gds_helper::pixel_format_display_name;
using gds_helper::pixel_format_name;
using gds_helper::pixel_name_table;
using gds_helper::detail::pixel_format_names;
using gds_helper::detail::producer_pixel_format_name_differences;

// Checks the look-up from a 32-bit pixel-format value to its name and display name, once as the
// service answers and once as the producer does. The expected answers come from hand-written rows
// and from the name table itself, which is also walked to build near-miss values that should find
// nothing. The last test does not use the look-up: it works out from a standard format's name how
// many bits and what component field its value must carry, and compares them with the value's own
// fields.
constexpr uint32_t custom_bit = 0x80000000;

// Quotes real text so that a null answer differs from the text null, and turns both sides of a
// comparison into strings, so that contents are compared and a null is never read.
std::string text_or_null(const char* text)
{
    return text ? std::string("\"") + text + "\"" : std::string("null");
}

std::string hex(uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

// Every value the tables name, and around each one the values a slip in the
// look-up would most likely answer for: the next and previous value, the
// value with the custom bit flipped and the value with another size field.
std::set<uint32_t> named_values_and_neighbours()
{
    std::set<uint32_t> values;
    for (const auto& entry : pixel_format_names) {
        const uint32_t v = entry.value;
        // For 0x01080001 this adds 0x01080000, 0x01080002, 0x81080001, 0x01090001, 0x01180001,
        // 0x03080001, 0x00000001 and 0xFFFF0001. For the value 0, v - 1 wraps to 0xFFFFFFFF, which
        // is well defined for unsigned numbers.
        for (uint32_t near : {v, v - 1, v + 1, v ^ custom_bit, v ^ 0x00010000u, v ^ 0x00100000u, v ^ 0x02000000u,
                              v & 0xFFFFu, v | 0xFFFF0000u})
            values.insert(near);
    }
    return values;
}

TEST(pixel_format_names, listed_values)
{
    struct case_row {
        uint32_t value;
        const char* name;
        const char* display_name;
    };
    // A null in both text columns means that the value must not be found. The calls below leave
    // out the table argument and expect the service names, as 0x020C005A shows.
    const case_row cases[] = {
        {0x01080001, "Mono8", "Monochrome 8-bit"},
        {0x8108000A, "PolarizedMono8", "PolarizedMono8"},
        {0x00000000, "InvalidPixelFormat", "Invalid pixel format value"},
        {0x12345678, nullptr, nullptr},
        {0xFFFFFFFF, nullptr, nullptr},
        {0x010A00CA, "R10_Deprecated", "Deprecated because size field is wrong"},
        {0x010C00D3, "B12_Deprecated", "Deprecated because size field is wrong"},
        {0x01100120, "R10", "Red 10-bit"},
        {0x020C005A, "YUV411_8_YYUYYV", "YCbCr 4:1:1 8-bit"},
        {0x010C0004, "Mono10Packed", "Monochrome 10-bit packed"},
        {0x02C0012A, "Coord3D_ABC64f_Planar", "3D coordinate A-B-C 64-bit floating point planar"},
        {0x0220001C, "RGB10V1Packed", "Red-Green-Blue 10-bit packed - variant 1"},
        {0x810C0111, "TcMono12g", "Monochrome 12-bit grouped"},
        {0x820C0120, "TcYUV420_8_YUV_Planar", "YUV 4:2:0 8-bit YUV Planar"},
        {0x82800103, "PolarizedADIRGB16", "PolarizedADIRGB16"},
        // The same id without its custom bit is another value.
        {0x01080001 | custom_bit, nullptr, nullptr},
        {0x0108000A, "BayerGB8", "Bayer Green-Blue 8-bit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.value));
        EXPECT_EQ(text_or_null(pixel_format_name(c.value)), text_or_null(c.name));
        EXPECT_EQ(text_or_null(pixel_format_display_name(c.value)), text_or_null(c.display_name));
    }
}

TEST(pixel_format_names, producer_table_differs_only_where_listed)
{
    struct case_row {
        uint32_t value;
        const char* service_name;
        const char* producer_name;
        const char* producer_display_name;
    };
    // Covers a format that the producer names differently under the same display name, two that it
    // does not name at all, and values on which both tables agree.
    const case_row cases[] = {
        {0x020C005A, "YUV411_8_YYUYYV", "YCbCr411_8", "YCbCr 4:1:1 8-bit"},
        {0x820C0120, "TcYUV420_8_YUV_Planar", nullptr, nullptr},
        {0x820C0121, "TcYUV420_8_YVU_Planar", nullptr, nullptr},
        {0x01080001, "Mono8", "Mono8", "Monochrome 8-bit"},
        {0x00000000, "InvalidPixelFormat", "InvalidPixelFormat", "Invalid pixel format value"},
        {0x12345678, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.value));
        EXPECT_EQ(text_or_null(pixel_format_name(c.value, pixel_name_table::service)), text_or_null(c.service_name));
        EXPECT_EQ(text_or_null(pixel_format_name(c.value, pixel_name_table::producer)), text_or_null(c.producer_name));
        EXPECT_EQ(text_or_null(pixel_format_display_name(c.value, pixel_name_table::producer)),
                  text_or_null(c.producer_display_name));
    }

    // The listed differences are left out of the loop below. Any other entry must get from the
    // producer exactly what the shared table holds.
    std::set<uint32_t> differing;
    for (const auto& difference : producer_pixel_format_name_differences)
        differing.insert(difference.value);
    for (const auto& entry : pixel_format_names) {
        if (differing.contains(entry.value))
            continue;
        EXPECT_EQ(pixel_format_name(entry.value, pixel_name_table::producer), entry.name) << hex(entry.value);
        EXPECT_EQ(pixel_format_display_name(entry.value, pixel_name_table::producer), entry.display_name)
            << hex(entry.value);
    }
}

TEST(pixel_format_names, exactly_the_table_values_are_named_each_once)
{
    struct case_row {
        pixel_name_table table;
        size_t named_values;
    };
    // The producer's count is lower by the two TcYUV420 planar formats it has no name for. A
    // format that is only renamed still counts.
    const case_row cases[] = {
        {pixel_name_table::service, 312},
        {pixel_name_table::producer, 310},
    };
    // The set holds each table value once, even where one entry's neighbour is another entry, so
    // the count below cannot count a value twice.
    const auto candidates = named_values_and_neighbours();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table == pixel_name_table::service ? "service" : "producer");
        size_t named = 0;
        std::set<std::string_view> names;
        std::set<std::string_view> duplicates;
        for (uint32_t value : candidates) {
            const char* name = pixel_format_name(value, c.table);
            const char* display_name = pixel_format_display_name(value, c.table);
            // Has to be an assertion that stops the test: only the name is checked for null below,
            // yet both pointers are read.
            ASSERT_EQ(name == nullptr, display_name == nullptr) << hex(value);
            if (!name)
                continue;
            ++named;
            EXPECT_NE(*name, '\0') << hex(value);
            EXPECT_NE(*display_name, '\0') << hex(value);
            // The set compares text, not addresses, so two values that share a name are caught
            // even if their strings are stored apart.
            if (!names.insert(name).second)
                duplicates.insert(name);
        }
        // A missing entry lowers the count, and a neighbour that is wrongly answered raises it.
        EXPECT_EQ(named, c.named_values);
        // The message is built only when the check fails, so begin() is read only when the set has
        // an element.
        EXPECT_TRUE(duplicates.empty()) << "first duplicate name: " << *duplicates.begin();
    }
}

// Bits per pixel that a standard name implies, with the component field
// (1 mono, 2 multi-component) in `components`; 0 for the names without a
// rule: the 5/6/5 and the GigE Vision "V1" packings.
uint32_t bits_per_pixel_from_name(const std::string& name, uint32_t& components)
{
    // Group 1 is the bit depth and group 2 the optional suffix. The whole name must match, so a
    // name with a tail such as R10_Deprecated falls through to a later pattern.
    static const std::regex single(
        R"(^(?:Mono|Bayer(?:GR|RG|GB|BG)|SCF1W[BGR]W[BGR]|Coord3D_[ABC]|Confidence|Data|R|G|B)(\d+)([psf]?)$)");
    // Two pixels in three bytes.
    static const std::regex gige_packed(R"(^(?:Mono|Bayer(?:GR|RG|GB|BG))(?:10|12)Packed$)");
    // The size field of the deprecated planes is the bit depth, not the 16
    // bits they occupy; that is why they were deprecated.
    static const std::regex deprecated_plane(R"(^[RGB](\d+)_Deprecated$)");
    // Groups: 1 family, 2 subsampling, 3 depth, 4 the packing p, 5 the float f, 6 a 32-bit word.
    // YUV411_8_YYUYYV gives YUV, 411_ and 8, and the tail is ignored.
    static const std::regex multi(
        R"(^(RGBa|BGRa|RGB|BGR|YUV|YCbCr(?:601_|709_|2020_)?|BiColor(?:RGBG|BGRG)|Coord3D_ABC|Coord3D_AC)(411_|420_|422_)?(\d+)(p?)(f?)(32)?(?:_[A-Za-z].*)?$)");
    // An unpacked sample fills whole bytes: 8 stays 8, while 10 gives 17 / 8 * 8 = 16 in integer
    // arithmetic.
    const auto round_up_to_byte = [](uint32_t bits) { return (bits + 7) / 8 * 8; };
    std::smatch m;
    components = 1;
    if (std::regex_match(name, m, single)) {
        const auto depth = static_cast<uint32_t>(std::stoul(m[1]));
        // Only p keeps the bare depth. R10 therefore gives 16, the 0x10 in 0x01100120.
        return m[2] == "p" ? depth : round_up_to_byte(depth);
    }
    if (std::regex_match(name, gige_packed))
        return 12;
    // R10_Deprecated gives 10, the 0x0A in 0x010A00CA.
    if (std::regex_match(name, m, deprecated_plane))
        return static_cast<uint32_t>(std::stoul(m[1]));
    // Set before the match, so names that end up without a rule also report 2 components. The
    // caller relies on this when it takes their bits from its own map.
    components = 2;
    if (std::regex_match(name, m, multi)) {
        const std::string family = m[1];
        const std::string subsampling = m[2];
        // Twice the samples per pixel, so that 4:1:1 and 4:2:0 (1.5) stay whole.
        uint32_t half_samples = 6;
        // Doubled counts: 8 is four samples per pixel, 6 three, 4 two and 3 one and a half. A
        // subsampling group that did not match reads as an empty string.
        if (family == "RGBa" || family == "BGRa")
            half_samples = 8;
        else if (family.starts_with("BiColor") || family == "Coord3D_AC" || subsampling == "422_")
            half_samples = 4;
        else if (subsampling == "411_" || subsampling == "420_")
            half_samples = 3;
        // The word size is the answer whatever the samples need, so this must return before the
        // depth is multiplied.
        if (m[6].matched) // packed into a 32-bit word
            return static_cast<uint32_t>(std::stoul(m[6]));
        const auto depth = static_cast<uint32_t>(std::stoul(m[3]));
        // These digits are three depths, 5, 6 and 5, and not one depth of 565 bits.
        if (depth == 565)
            return 0;
        const uint32_t stored = m[4] == "p" ? depth : round_up_to_byte(depth);
        // YUV411 at 8 bits gives 3 * 8 / 2 = 12, and Coord3D_ABC64f_Planar gives 6 * 64 / 2 = 192,
        // the 0xC0 in 0x02C0012A.
        return half_samples * stored / 2;
    }
    return 0;
}

TEST(pixel_format_names, standard_values_follow_the_pfnc_layout_of_their_names)
{
    const std::map<std::string, uint32_t> bits_of_names_without_rule{
        {"RGB565p", 16}, {"BGR565p", 16}, {"RGB10V1Packed", 32}, {"RGB12V1Packed", 36}};
    std::set<uint32_t> standard_ids;
    for (const auto& entry : pixel_format_names) {
        const std::string name = entry.name;
        SCOPED_TRACE(hex(entry.value) + " " + name);
        const bool custom = (entry.value & custom_bit) != 0;
        // Holds in both directions: a custom value must have one of these prefixes, and a standard
        // value must have neither.
        EXPECT_EQ(custom, name.starts_with("Polarized") || name.starts_with("Tc"));
        if (custom || entry.value == 0)
            continue;

        // The low 16 bits must be unique among standard values. Custom ones are skipped above
        // because they may reuse an id: 0x8108000A and 0x0108000A share 0x000A.
        EXPECT_TRUE(standard_ids.insert(entry.value & 0xFFFF).second) << "PFNC id used twice";

        uint32_t components = 0;
        uint32_t bits = bits_per_pixel_from_name(name, components);
        if (bits == 0) {
            const auto known = bits_of_names_without_rule.find(name);
            // Ends the test at a name that neither the patterns nor the map cover, before the end
            // iterator would be read. A new kind of name needs a pattern or a map row.
            ASSERT_NE(known, bits_of_names_without_rule.end()) << "name not understood";
            bits = known->second;
        }
        // The top byte is the component field and the next byte the bits per pixel: 0x01080001
        // splits into 1 and 8. The custom bit lies in the top byte too, but is clear here.
        EXPECT_EQ(entry.value >> 24, components) << "component count";
        EXPECT_EQ((entry.value >> 16) & 0xFF, bits) << "size field";
        const std::string_view display = entry.display_name;
        const bool packed_name = name.find("p_") != std::string::npos || name.ends_with('p') ||
                                 name.find("p32") != std::string::npos || name.ends_with("Packed");
        // The display text of a deprecated format tells why it is deprecated, so it is not held to
        // the packing wording.
        if (!name.ends_with("_Deprecated")) {
            EXPECT_EQ(packed_name, display.find(" packed") != std::string_view::npos) << display;
        }
    }
}

} // namespace
