// Decoding of string descriptor replies.
#include "libusb_wrapper/string_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A reply with its 2-byte header followed by the given code units.
std::vector<std::uint8_t> reply_of(std::initializer_list<std::uint16_t> units)
{
    // The length byte counts the header too: four units give 2 + 2 * 4 = 10. It fits one byte up
    // to 126 units. 0x03 is the USB descriptor type for strings.
    std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(2 + 2 * units.size()), 0x03};
    for (const auto unit : units) {
        // Units go low byte first, so 0xFF21 becomes 0x21, 0xFF.
        reply.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        reply.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return reply;
}

struct decode_case {
    const char* name;
    std::vector<std::uint8_t> reply;
    std::string text;
};

class string_descriptor_decoding : public ::testing::TestWithParam<decode_case> {};

TEST_P(string_descriptor_decoding, gives_the_text)
{
    const auto text = libusb_wrapper::decode_string_descriptor(GetParam().reply);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, GetParam().text);
}

// In mixed_units, 0xE9 becomes the two bytes C3 A9, 0xFF21 folds to 0x21, which is '!', and 0x263A
// becomes '?'. A zero unit ends the text; as the first unit it gives an empty text, which is a
// success and not an error.
INSTANTIATE_TEST_SUITE_P(
    table, string_descriptor_decoding,
    ::testing::Values(
        decode_case{"ascii", reply_of({'S', 'N', '4', '2'}), "SN42"},
        // Latin-1 keeps its character, written as UTF-8; full-width forms fold
        // to their low byte; anything else is '?'.
        decode_case{"mixed_units", reply_of({0x41, 0x42, 0xE9, 0xFF21, 0x263A}), "AB\xC3\xA9!?"},
        decode_case{"latin1_edges", reply_of({0x7F, 0x80, 0xFF}), "\x7F\xC2\x80\xC3\xBF"},
        decode_case{"fullwidth_high_low_byte", reply_of({0xFFE9}), "\xC3\xA9"},
        decode_case{"just_outside_both_ranges", reply_of({0x0100, 0xFEFF}), "??"},
        decode_case{"stops_at_zero_unit", reply_of({'a', 'b', 0, 'c'}), "ab"},
        decode_case{"zero_first_unit", reply_of({0, 'x'}), ""},
        // An odd byte count: the last half unit is ignored.
        decode_case{"odd_length", std::vector<std::uint8_t>{6, 3, 'o', 0, 'k', 0, 'z'}, "ok"},
        decode_case{"one_unit", reply_of({'1'}), "1"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(string_descriptor_decoding, replies_of_two_bytes_or_less_are_invalid)
{
    // Nothing at all, half a header and a bare header. The last one is an error although a reply
    // with a zero first unit decodes to an empty text.
    for (const auto& reply : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{2}, std::vector<std::uint8_t>{2, 3}}) {
        const auto text = libusb_wrapper::decode_string_descriptor(reply);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), std::errc::invalid_argument);
    }
}

TEST(string_descriptor_decoding, the_longest_reply_decodes_every_unit)
{
    // 255 is the largest length the first byte can state: 2 header bytes, 126 units of 2 bytes and
    // one odd byte, the 'x' added below.
    std::vector<std::uint8_t> reply{255, 3};
    for (int i = 0; i < 126; ++i) {
        reply.push_back(0xE9);
        reply.push_back(0);
    }
    reply.push_back('x');
    const auto text = libusb_wrapper::decode_string_descriptor(reply);
    ASSERT_TRUE(text.has_value());
    // Each 0xE9 takes two bytes in UTF-8, which makes 252; the lone 'x' is half a unit and adds
    // nothing.
    EXPECT_EQ(text->size(), 126u * 2);
}

} // namespace
