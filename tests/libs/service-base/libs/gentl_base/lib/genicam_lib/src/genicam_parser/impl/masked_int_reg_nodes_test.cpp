// MaskedIntReg nodes: fields by byte order and bounds, signed fields, the
// read-modify-write of a field, writes at and beyond the field's range, and
// lengths and bounds refused at load.
#include "genicam_parser/impl/masked_int_reg_nodes.h"

#include "genicam_parser/access_flags.h"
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

// Builds a document fragment with a single node F at address 0 behind the port Device. A case
// supplies Length, the bounds, Sign and Endianess itself, and leaving one out exercises its
// default.
std::string masked(std::string_view elements)
{
    return fmt::format(R"(<MaskedIntReg Name="F"><Address>0</Address>{}<pPort>Device</pPort></MaskedIntReg>)",
                       elements);
}

// One row holds the raw register content, the value read from it, the value then written, and the
// whole register expected afterwards. Comparing the whole register is what shows that bits outside
// the field survive.
struct field_case {
    const char* name;
    const char* elements;
    std::vector<std::uint8_t> register_bytes;
    std::int64_t read;
    std::int64_t written;
    std::vector<std::uint8_t> bytes_after_write;
    std::int64_t min;
    std::int64_t max;
};

class masked_int_reg_field : public ::testing::TestWithParam<field_case> {};

TEST_P(masked_int_reg_field, reads_and_merges_only_its_bits)
{
    const auto& row = GetParam();
    auto document = load_nodes(masked(row.elements));
    // The port is bound straight to this buffer and set_val changes it, so the row's bytes, a
    // const parameter, are copied first.
    std::vector<std::uint8_t> memory = row.register_bytes;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& field = node<IInteger>(*document, "F");
    EXPECT_EQ(field.get_val(0), row.read);
    EXPECT_EQ(field.get_min(0), row.min);
    EXPECT_EQ(field.get_max(0), row.max);
    ASSERT_FALSE(field.set_val(row.written, 0));
    EXPECT_EQ(memory, row.bytes_after_write);
}

// In little_nibble the bytes form 0x12345678, bits 4 to 7 hold 7, and writing 0xA changes just the
// first byte to 0xA8. Big-endian registers number bits from the top: bit 0 of 0x80000001 is the
// leading 1, and LSB 15 with MSB 8 names the second byte of two, so there LSB is the larger
// number. A signed one-bit field holds -1 or 0, so 0x08 with bit 3 set reads -1. Writing -2 to a
// signed nibble stores 1110, turning 0x90 into 0x9E.
INSTANTIATE_TEST_SUITE_P(
    masked_int_reg, masked_int_reg_field,
    ::testing::Values(
        field_case{"little_nibble", "<Length>4</Length><LSB>4</LSB><MSB>7</MSB>",
                   {0x78, 0x56, 0x34, 0x12}, 7, 0xA, {0xA8, 0x56, 0x34, 0x12}, 0, 15},
        field_case{"big_bit0_is_the_top_bit", "<Length>4</Length><Bit>0</Bit><Endianess>BigEndian</Endianess>",
                   {0x80, 0x00, 0x00, 0x01}, 1, 0, {0x00, 0x00, 0x00, 0x01}, 0, 1},
        field_case{"big_two_bytes_low_byte", "<Length>2</Length><LSB>15</LSB><MSB>8</MSB>"
                                             "<Endianess>BigEndian</Endianess>",
                   {0x12, 0x34}, 0x34, 0xFF, {0x12, 0xFF}, 0, 255},
        field_case{"signed_one_bit", "<Length>1</Length><Bit>3</Bit><Sign>Signed</Sign>", {0x08}, -1, 0, {0x00},
                   -1, 0},
        field_case{"signed_nibble_negative_write", "<Length>1</Length><LSB>0</LSB><MSB>3</MSB><Sign>Signed</Sign>",
                   {0x90}, 0, -2, {0x9E}, -8, 7},
        field_case{"eight_bytes_top_byte", "<Length>8</Length><LSB>56</LSB><MSB>63</MSB>",
                   {0, 0, 0, 0, 0, 0, 0, 0xAB}, 0xAB, 0x12, {0, 0, 0, 0, 0, 0, 0, 0x12}, 0, 255}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The accepted flag picks the half of the test that runs: a value that fits must read back
// unchanged, one that does not must fail with out_of_range.
struct masked_range_case {
    const char* name;
    const char* elements;
    std::int64_t value;
    bool accepted;
};

class masked_int_reg_write_range : public ::testing::TestWithParam<masked_range_case> {};

TEST_P(masked_int_reg_write_range, refuses_what_the_field_cannot_hold)
{
    const auto& row = GetParam();
    auto document = load_nodes(masked(row.elements));
    // A non-zero pattern makes a stray write visible, and eight bytes cover the longest Length in
    // the table.
    std::vector<std::uint8_t> memory(8, 0x5A);
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& field = node<IInteger>(*document, "F");
    if (row.accepted) {
        EXPECT_FALSE(field.set_val(row.value, 0));
        EXPECT_EQ(field.get_val(0), row.value);
    } else {
        // Capturing starts after the load and the bind, so the single message counted below comes
        // from the refused write.
        log_capture log;
        EXPECT_EQ(field.set_val(row.value, 0), code(errors::out_of_range));
        EXPECT_EQ(memory, std::vector<std::uint8_t>(8, 0x5A));
        EXPECT_EQ(log.messages().size(), 1u);
    }
}

// The signed nibble sits in bits 8 to 11 and spans -8 to 7, so 8 and -9 are the nearest values
// outside. 0x1000000 is one above the 24-bit maximum 0xFFFFFF. The last two rows differ only in
// Sign: -1 would fill 64 bits either way, yet an unsigned field refuses it as negative.
INSTANTIATE_TEST_SUITE_P(
    masked_int_reg, masked_int_reg_write_range,
    ::testing::Values(
        masked_range_case{"unsigned_nibble_max", "<Length>4</Length><LSB>4</LSB><MSB>7</MSB>", 15, true},
        masked_range_case{"unsigned_nibble_min", "<Length>4</Length><LSB>4</LSB><MSB>7</MSB>", 0, true},
        masked_range_case{"unsigned_nibble_above_max", "<Length>4</Length><LSB>4</LSB><MSB>7</MSB>", 16, false},
        masked_range_case{"unsigned_nibble_below_min", "<Length>4</Length><LSB>4</LSB><MSB>7</MSB>", -1, false},
        masked_range_case{"signed_nibble_min", "<Length>2</Length><LSB>8</LSB><MSB>11</MSB><Sign>Signed</Sign>", -8,
                          true},
        masked_range_case{"signed_nibble_max", "<Length>2</Length><LSB>8</LSB><MSB>11</MSB><Sign>Signed</Sign>", 7,
                          true},
        masked_range_case{"signed_nibble_above_max", "<Length>2</Length><LSB>8</LSB><MSB>11</MSB><Sign>Signed</Sign>",
                          8, false},
        masked_range_case{"signed_nibble_below_min", "<Length>2</Length><LSB>8</LSB><MSB>11</MSB><Sign>Signed</Sign>",
                          -9, false},
        masked_range_case{"single_bit_above_max", "<Length>1</Length><Bit>3</Bit>", 2, false},
        masked_range_case{"three_byte_field_above_max", "<Length>4</Length><LSB>0</LSB><MSB>23</MSB>", 0x1000000,
                          false},
        masked_range_case{"whole_eight_bytes_unsigned_negative", "<Length>8</Length><LSB>0</LSB><MSB>63</MSB>", -1,
                          false},
        masked_range_case{"whole_eight_bytes_signed_negative",
                          "<Length>8</Length><LSB>0</LSB><MSB>63</MSB><Sign>Signed</Sign>", -1, true}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// 0x1A is 26, above the nibble's maximum of 15, but skip_value_check lets it through. Its low four
// bits, 0xA, replace the low nibble of 0xF0, and bit 4 is dropped rather than spilling into the
// neighbouring bits, which gives 0xFA.
TEST(masked_int_reg, with_the_value_check_skipped_writes_the_low_bits)
{
    auto document = load_nodes(masked("<Length>1</Length><LSB>0</LSB><MSB>3</MSB>"));
    std::vector<std::uint8_t> memory{0xF0};
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    EXPECT_FALSE(node<IInteger>(*document, "F").set_val(0x1A, GenICam::access_flags::skip_value_check));
    EXPECT_EQ(memory, std::vector<std::uint8_t>{0xFA});
}

struct refused_case {
    const char* name;
    const char* elements;
    std::vector<std::string> load_log;
};

class masked_int_reg_refused : public ::testing::TestWithParam<refused_case> {};

// A field the register cannot hold is reported once at load; accesses then
// fail without touching the device.
TEST_P(masked_int_reg_refused, at_load)
{
    const auto& row = GetParam();
    // The capture must exist before the load, because the bounds are checked and reported there.
    log_capture log;
    auto document = load_nodes(masked(row.elements));
    EXPECT_EQ(log.messages(), row.load_log);
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& field = node<IInteger>(*document, "F");
    EXPECT_EQ(field.get_val(0).error(), code(errors::index_out_of_range));
    // The value 1 would fit an unsigned one-bit field, so index_out_of_range reports the field's
    // bounds and not the value.
    EXPECT_EQ(field.set_val(1, 0), code(errors::index_out_of_range));
    EXPECT_EQ(field.get_min(0).error(), code(errors::index_out_of_range));
    EXPECT_EQ(device.reads() + device.writes(), 0);
}

// Bit sets both bounds, which is why Bit 16 is reported as LSB=16 MSB=16; a 2-byte register ends
// at bit 15. The huge MSB is the largest 64-bit value, so a width computed as MSB - LSB + 1 would
// wrap to 0. LSB 7 with MSB 4 is refused in little-endian order, while a big-endian field has LSB
// as the larger number.
INSTANTIATE_TEST_SUITE_P(
    masked_int_reg, masked_int_reg_refused,
    ::testing::Values(
        refused_case{"length_twelve", "<Length>12</Length><Bit>0</Bit>",
                     {"MaskedIntReg ('F'). Invalid Length value=12 out of range [1;8]."}},
        refused_case{"bit_beyond_width", "<Length>2</Length><Bit>16</Bit>",
                     {"MaskedIntReg ('F'). Bit field LSB=16 MSB=16 does not fit a 2-byte LittleEndian register."}},
        refused_case{"huge_msb", "<Length>4</Length><LSB>0</LSB><MSB>18446744073709551615</MSB>",
                     {"MaskedIntReg ('F'). Bit field LSB=0 MSB=18446744073709551615 does not fit a 4-byte "
                      "LittleEndian register."}},
        refused_case{"inverted_bounds", "<Length>4</Length><LSB>7</LSB><MSB>4</MSB>",
                     {"MaskedIntReg ('F'). Bit field LSB=7 MSB=4 does not fit a 4-byte LittleEndian register."}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Bit 31 needs a register of at least four bytes, and 0x80 in byte 3 is that bit in little-endian
// order, so reading 1 shows the assumed length at work; last_length confirms the size of the
// transfer.
TEST(masked_int_reg, missing_length_is_logged_and_taken_as_four_bytes)
{
    log_capture log;
    auto document = load_nodes(masked("<Bit>31</Bit>"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"MaskedIntReg ('F'). Failed to parse 'Length' XML element."});
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    device.poke(0, {0, 0, 0, 0x80});
    EXPECT_EQ(node<IInteger>(*document, "F").get_val(0), 1);
    EXPECT_EQ(device.last_length(), 4U);
}

TEST(masked_int_reg, a_failed_read_leaves_the_register_untouched)
{
    // NoCache makes set_val fetch the register from the device before merging. When that read
    // fails the neighbouring bits are unknown and a write could destroy them, so the read's error
    // is returned instead.
    auto document = load_nodes(masked("<Length>4</Length><Bit>0</Bit><Cachable>NoCache</Cachable>"));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    device.set_failure(code(errors::timeout));
    EXPECT_EQ(node<IInteger>(*document, "F").set_val(1, 0), code(errors::timeout));
    EXPECT_EQ(device.writes(), 0);
}

// Writing Low reads the two bytes 11 22 once and stores 33 22; writing High merges into the cached
// copy and stores 33 44 without another read. Indexed reaches the same register as 0x0E + 1 * 2 =
// 0x10, the length being the step for pIndex here, and reads its upper byte.
TEST(masked_int_reg, fields_of_one_register_share_its_cached_bytes)
{
    auto document = load_nodes(R"(
        <MaskedIntReg Name="Low"><Address>0x10</Address><Length>2</Length><LSB>0</LSB><MSB>7</MSB>
          <pPort>Device</pPort></MaskedIntReg>
        <MaskedIntReg Name="High"><Address>0x10</Address><Length>2</Length><LSB>8</LSB><MSB>15</MSB>
          <pPort>Device</pPort></MaskedIntReg>
        <Integer Name="Idx"><Value>1</Value></Integer>
        <MaskedIntReg Name="Indexed"><Address>0x0E</Address><pIndex>Idx</pIndex><Length>2</Length>
          <LSB>8</LSB><MSB>15</MSB><pPort>Device</pPort></MaskedIntReg>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    device.poke(0x10, {0x11, 0x22});
    ASSERT_FALSE(node<IInteger>(*document, "Low").set_val(0x33, 0));
    ASSERT_FALSE(node<IInteger>(*document, "High").set_val(0x44, 0));
    EXPECT_EQ(device.peek(0x10, 2), (std::vector<std::uint8_t>{0x33, 0x44}));
    EXPECT_EQ(device.reads(), 1) << "the second field merged into the cached bytes";
    EXPECT_EQ(node<IInteger>(*document, "Indexed").get_val(0), 0x44) << "0x0E plus one step of the length";
}

} // namespace
