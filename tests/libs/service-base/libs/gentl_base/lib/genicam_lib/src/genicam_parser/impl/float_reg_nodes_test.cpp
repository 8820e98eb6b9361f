// FloatReg nodes through a port bound to memory and a counting device:
// singles and doubles in both byte orders, rounding to a single, lengths
// that are neither 4 nor 8, ranges and the caching default.
#include "genicam_parser/impl/float_reg_nodes.h"

#include "genicam_parser/genicam_error_category.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace GenICam;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Wraps the given child elements into a FloatReg named F on the port Device. The tests look that
// port up without declaring it in their XML, so load_nodes has to supply it.
std::string float_reg(std::string_view elements)
{
    return fmt::format(R"(<FloatReg Name="F">{}<pPort>Device</pPort></FloatReg>)", elements);
}

// One register image, starting at address 0, and the value it must read as. The comparison is
// exact, so expected has to be the very double the conversion gives.
struct float_reg_read_case {
    const char* name;
    const char* elements;
    std::vector<std::uint8_t> bytes;
    double expected;
};

class float_reg_read : public ::testing::TestWithParam<float_reg_read_case> {};

TEST_P(float_reg_read, converts_by_length_and_byte_order)
{
    const auto& row = GetParam();
    // The Integer Zero serves the dynamic_address row, whose pAddress names it; the other rows
    // ignore it.
    auto document = load_nodes(float_reg(row.elements) + R"(<Integer Name="Zero"><Value>0</Value></Integer>)");
    std::vector<std::uint8_t> memory = row.bytes;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind_readonly(std::as_bytes(std::span(memory)), 0));
    EXPECT_EQ(node<IFloat>(*document, "F").get_val(0), row.expected);
}

// Rows without Endianess expect the low byte first. The two single rows hold the same four bytes
// in opposite order and both give 1.0, so a mixed-up order fails at least one of them.
INSTANTIATE_TEST_SUITE_P(
    float_reg, float_reg_read,
    ::testing::Values(
        float_reg_read_case{"little_single", "<Address>0</Address><Length>4</Length>", {0x00, 0x00, 0x80, 0x3F}, 1.0},
        float_reg_read_case{"big_single", "<Address>0</Address><Length>4</Length><Endianess>BigEndian</Endianess>",
                  {0x3F, 0x80, 0x00, 0x00}, 1.0},
        float_reg_read_case{"little_double", "<Address>0</Address><Length>8</Length>",
                  {0, 0, 0, 0, 0, 0, 0xF0, 0xBF}, -1.0},
        float_reg_read_case{"big_double", "<Address>0</Address><Length>8</Length><Endianess>BigEndian</Endianess>",
                  {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, 3.141592653589793},
        float_reg_read_case{"dynamic_address", "<pAddress>Zero</pAddress><Length>4</Length>", {0x00, 0x00, 0x80, 0x3F}, 1.0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(float_reg, writes_round_to_the_register_width)
{
    auto document = load_nodes(float_reg("<Address>0</Address><Length>4</Length>") +
                               R"(<FloatReg Name="D"><Address>4</Address><Length>8</Length>
                                  <Endianess>BigEndian</Endianess><pPort>Device</pPort></FloatReg>)");
    // Twelve bytes hold both registers side by side: F in bytes 0 to 3 and D in bytes 4 to 11.
    std::vector<std::uint8_t> memory(12, 0);
    // The port works on the vector's own storage, as the byte checks below rely on, so memory must
    // not be resized or destroyed while it is in use.
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& single = node<IFloat>(*document, "F");
    ASSERT_FALSE(single.set_val(0.1, 0));
    // 0.1 has no exact single. The write still succeeds, and the read returns the nearest single
    // widened to a double.
    EXPECT_EQ(single.get_val(0), 0.10000000149011612);
    // The nearest single to 0.1 has the bits 0x3DCCCCCD, stored low byte first because F has no
    // Endianess.
    EXPECT_EQ(std::vector(memory.begin(), memory.begin() + 4), (std::vector<std::uint8_t>{0xCD, 0xCC, 0xCC, 0x3D}));

    auto& twice = node<IFloat>(*document, "D");
    ASSERT_FALSE(twice.set_val(0.1, 0));
    // A double register keeps all the bits of the value, so here the read gives back exactly what
    // was written.
    EXPECT_EQ(twice.get_val(0), 0.1);
    // The same 0.1 as a double is 0x3FB999999999999A, stored high byte first as D's Endianess
    // asks.
    EXPECT_EQ(std::vector(memory.begin() + 4, memory.end()),
              (std::vector<std::uint8_t>{0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}));
}

TEST(float_reg, a_length_other_than_4_or_8_is_refused_at_every_access)
{
    // Created before loading, so the exact list checked at the end also shows that loading and
    // binding log nothing about the length.
    log_capture log;
    auto document = load_nodes(float_reg("<Address>0</Address><Length>2</Length>"));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& reg = node<IFloat>(*document, "F");
    EXPECT_EQ(reg.get_val(0).error(), code(errors::index_out_of_range));
    EXPECT_EQ(reg.set_val(1.0, 0), code(errors::index_out_of_range));
    // Both counts start at zero and only grow, so a zero sum means that the length was refused
    // before the device was touched.
    EXPECT_EQ(device.reads() + device.writes(), 0);
    // Two copies of the message, one for the read and one for the write: the refusal is logged
    // anew at each access.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>(2, "FloatReg ('F'). Invalid length value (2). For a FloatReg this must be "
                                          "either 4 or 8."));
}

// The limits a FloatReg must report for the given length elements. They are compared exactly, so
// they are written with enough digits to give the precise double.
struct float_reg_range_case {
    const char* name;
    const char* elements;
    double min;
    double max;
};

class float_reg_range : public ::testing::TestWithParam<float_reg_range_case> {};

// No memory or device is bound to the port, so the range has to come from the length alone,
// without reading the register.
TEST_P(float_reg_range, follows_the_length)
{
    const auto& row = GetParam();
    // A string cannot be read as a length.
    auto document = load_nodes(float_reg(row.elements) + R"(<String Name="Broken"><Value>8</Value></String>)");
    auto& reg = node<IFloat>(*document, "F");
    EXPECT_EQ(reg.get_min(0), row.min);
    EXPECT_EQ(reg.get_max(0), row.max);
    // The rows give no increment and no value set, and the node reports both as not implemented
    // instead of making up a value.
    EXPECT_EQ(reg.get_inc(0).error(), code(errors::not_implemented));
    EXPECT_FALSE(reg.has_valid_value_set());
    EXPECT_EQ(reg.get_valid_value_set(0).error(), code(errors::not_implemented));
}

// The limits are the largest finite single and double with either sign. In the last row the String
// holds the text 8, yet the range is that of a single: a length that cannot be read falls back to
// the narrower type.
INSTANTIATE_TEST_SUITE_P(
    float_reg, float_reg_range,
    ::testing::Values(float_reg_range_case{"single", "<Address>0</Address><Length>4</Length>", -3.4028234663852886e+38,
                                 3.4028234663852886e+38},
                      float_reg_range_case{"double", "<Address>0</Address><Length>8</Length>", -1.7976931348623157e+308,
                                 1.7976931348623157e+308},
                      float_reg_range_case{"length_node_that_cannot_be_read", "<Address>0</Address><pLength>Broken</pLength>",
                                 -3.4028234663852886e+38, 3.4028234663852886e+38}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(float_reg, texts_come_from_the_element)
{
    auto document = load_nodes(float_reg("<Address>0</Address><Length>4</Length><Unit>ms</Unit>"
                                         "<Representation>Logarithmic</Representation>"
                                         "<DisplayNotation>Scientific</DisplayNotation>"
                                         "<DisplayPrecision>3</DisplayPrecision>") +
                               R"(<FloatReg Name="Plain"><Address>0</Address><Length>4</Length>
                                  <pPort>Device</pPort></FloatReg>)");
    auto& reg = node<IFloat>(*document, "F");
    EXPECT_EQ(reg.get_unit(), "ms");
    EXPECT_EQ(reg.get_representation(), FloatRepresentation_t::Logarithmic);
    EXPECT_EQ(reg.get_display_notation(), DisplayNotation_t::Scientific);
    EXPECT_EQ(reg.get_display_precision(), 3);
    // Plain has none of the text elements, so it shows the defaults: PureNumber, Automatic and a
    // precision of 6.
    auto& plain = node<IFloat>(*document, "Plain");
    EXPECT_EQ(plain.get_representation(), FloatRepresentation_t::PureNumber);
    EXPECT_EQ(plain.get_display_notation(), DisplayNotation_t::Automatic);
    EXPECT_EQ(plain.get_display_precision(), 6);
}

// Unlike an IntReg, a FloatReg without Cachable writes around the port's
// cache, so the read after a write goes to the device.
TEST(float_reg, writes_around_the_cache_by_default)
{
    // F and Cached differ in address and in the Cachable element, so a difference in device reads
    // comes from the caching mode.
    auto document = load_nodes(float_reg("<Address>0</Address><Length>4</Length>") +
                               R"(<FloatReg Name="Cached"><Address>4</Address><Length>4</Length>
                                  <Cachable>WriteThrough</Cachable><pPort>Device</pPort></FloatReg>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    for (const char* name : {"F", "Cached"}) {
        // 2.0 is exact as a single, so the value read back equals the one written whether it came
        // from the cache or the device.
        ASSERT_FALSE(node<IFloat>(*document, name).set_val(2.0, 0));
        EXPECT_EQ(node<IFloat>(*document, name).get_val(0), 2.0);
    }
    // F's read reaches the device and Cached's is answered from what its write left in the cache,
    // which makes one. A caching F would give 0, and a Cached that did not cache would give 2.
    EXPECT_EQ(device.reads(), 1);
}

TEST(float_reg, without_a_port_every_access_fails_as_an_invalid_document)
{
    // The pPort names a node that does not exist. Loading still yields a usable node, and the
    // error shows only when the register is read or written.
    auto document = load_nodes(R"(<FloatReg Name="F"><Address>0</Address><Length>4</Length>
                                  <pPort>Nowhere</pPort></FloatReg>)");
    EXPECT_EQ(node<IFloat>(*document, "F").get_val(0).error(), code(errors::invalid_document));
    EXPECT_EQ(node<IFloat>(*document, "F").set_val(1.0, 0), code(errors::invalid_document));
}

} // namespace
