// StructEntry nodes through a port bound to memory: bit-field reads and
// writes in both byte orders, sign, ranges, what the entry takes from its
// StructReg, and the checks of the register length and field bounds.
#include "genicam_parser/impl/struct_entry_type.h"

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

/// A 4-byte StructReg at 0 with the entry E.
std::string struct_reg(std::string_view register_elements, std::string_view entry_elements)
{
    // The register elements go in after the port link and before the entry, so they describe the
    // whole StructReg, while the entry elements apply to E alone. Tests find the entry by the name
    // E and the port by the name Device, so both names must stay as they are.
    return fmt::format(R"(<StructReg Comment="S"><Address>0</Address><Length>4</Length><pPort>Device</pPort>{}
                          <StructEntry Name="E">{}</StructEntry></StructReg>)",
                       register_elements, entry_elements);
}

// One bit field and its round trip. The byte vectors hold the whole register in memory order, not
// just the field, so a row also fixes what the neighbouring bits must be after the write.
struct field_case {
    const char* name;
    const char* register_elements;
    const char* entry_elements;
    std::vector<std::uint8_t> before;
    std::int64_t read;
    std::int64_t written;
    std::vector<std::uint8_t> after;
};

class struct_entry_field : public ::testing::TestWithParam<field_case> {};

// The port is bound straight to the vector, so the test sees the bytes a write leaves without
// going through the node again. The read has to come first because the write replaces the bits
// that the expected value was taken from.
TEST_P(struct_entry_field, reads_and_writes_only_its_bits)
{
    const auto& row = GetParam();
    auto document = load_nodes(struct_reg(row.register_elements, row.entry_elements));
    std::vector<std::uint8_t> memory = row.before;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& entry = node<IInteger>(*document, "E");
    EXPECT_EQ(entry.get_val(0), row.read);
    ASSERT_FALSE(entry.set_val(row.written, 0));
    // Comparing all the bytes is what proves that a write merges the field into the register: bits
    // outside it must come back unchanged.
    EXPECT_EQ(memory, row.after);
}

// Without an Endianess element the register is little endian. In the first row bits 4 to 7 of 0x78
// read 7, and writing 0xA gives 0xA8 with the low nibble 8 kept. Bits 8 to 11 are the low nibble
// of the second byte, so 0xF5 reads 5 and becomes 0xF0. Bit 31 is the top bit of the last byte. In
// the signed row the nibble 0xE is 1110, which is -2 in two's complement, and -1 fills the nibble
// to 0x0F without spilling its sign into bits 4 to 7.
INSTANTIATE_TEST_SUITE_P(
    struct_entry, struct_entry_field,
    ::testing::Values(
        field_case{"little_lsb_msb", "", "<LSB>4</LSB><MSB>7</MSB>", {0x78, 0, 0, 0}, 7, 0xA, {0xA8, 0, 0, 0}},
        field_case{"keeps_the_other_bits", "", "<LSB>8</LSB><MSB>11</MSB>", {0xFF, 0xF5, 0xFF, 0xFF}, 5, 0,
                   {0xFF, 0xF0, 0xFF, 0xFF}},
        field_case{"single_bit", "", "<Bit>31</Bit>", {0, 0, 0, 0x80}, 1, 0, {0, 0, 0, 0}},
        // BigEndian bit 0 is the register's most significant bit.
        field_case{"big_endian", "<Endianess>BigEndian</Endianess>", "<LSB>7</LSB><MSB>0</MSB>",
                   {0xAB, 0, 0, 0x01}, 0xAB, 0x12, {0x12, 0, 0, 0x01}},
        field_case{"signed_field", "", "<LSB>0</LSB><MSB>3</MSB><Sign>Signed</Sign>", {0x0E, 0, 0, 0}, -2, -1,
                   {0x0F, 0, 0, 0}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Both limits are inclusive and follow from the number of bits in the field and its sign, not from
// the register's length.
struct range_case {
    const char* name;
    const char* entry_elements;
    std::int64_t min;
    std::int64_t max;
};

class struct_entry_range : public ::testing::TestWithParam<range_case> {};

// Nothing is bound to the port here, so limits and increment have to come from the description
// alone, without a device read.
TEST_P(struct_entry_range, follows_the_field_width_and_sign)
{
    const auto& row = GetParam();
    auto document = load_nodes(struct_reg("", row.entry_elements));
    auto& entry = node<IInteger>(*document, "E");
    EXPECT_EQ(entry.get_min(0), row.min);
    EXPECT_EQ(entry.get_max(0), row.max);
    EXPECT_EQ(entry.get_inc(0), 1);
    // An entry has no list of valid values, and asking for one anyway is answered with an error
    // rather than an empty set.
    EXPECT_FALSE(entry.has_valid_value_set());
    EXPECT_EQ(entry.get_valid_value_set(0).error(), code(errors::not_implemented));
}

// A signed field of n bits runs from -2^(n-1) to 2^(n-1)-1: one bit gives -1 to 0 and eight bits
// give -128 to 127. An unsigned field of four bits runs from 0 to 2^4-1, which is 15.
INSTANTIATE_TEST_SUITE_P(
    struct_entry, struct_entry_range,
    ::testing::Values(range_case{"signed_bit", "<Bit>0</Bit><Sign>Signed</Sign>", -1, 0},
                      range_case{"unsigned_nibble", "<LSB>4</LSB><MSB>7</MSB>", 0, 15},
                      range_case{"signed_byte", "<LSB>8</LSB><MSB>15</MSB><Sign>Signed</Sign>", -128, 127}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(struct_entry, takes_access_mode_caching_and_selection_from_its_register)
{
    // Inherits states only its bit, so its access mode and selection must come from the StructReg.
    // Own sits in the same read-only register but states its own access mode and caching, which
    // shows that the entry's elements take precedence.
    auto document = load_nodes(
        R"(<Integer Name="Other"><Value>0</Value></Integer>
           <StructReg><Address>0</Address><Length>4</Length><pPort>Device</pPort><AccessMode>RO</AccessMode>
             <pSelected>Other</pSelected>
             <StructEntry Name="Inherits"><Bit>0</Bit></StructEntry>
             <StructEntry Name="Own"><Bit>1</Bit><AccessMode>RW</AccessMode><Cachable>WriteThrough</Cachable>
             <Unit>px</Unit></StructEntry>
           </StructReg>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& inherits = node<IInteger>(*document, "Inherits");
    auto& own = node<IInteger>(*document, "Own");
    EXPECT_EQ(inherits.get_access_mode(), Access_t::RO);
    EXPECT_EQ(inherits.set_val(1, 0), code(errors::access_denied));
    EXPECT_EQ(own.get_access_mode(), Access_t::RW);
    // The size is asserted first because the next line indexes the list, which would be undefined
    // on an empty one.
    ASSERT_EQ(inherits.get_selected_nodes().size(), 1U);
    EXPECT_EQ(inherits.get_selected_nodes()[0]->get_name(), "Other");
    EXPECT_EQ(own.get_unit(), "px");

    // NoCache when neither element says: every read reaches the device.
    ASSERT_TRUE(inherits.get_val(0));
    ASSERT_TRUE(inherits.get_val(0));
    EXPECT_EQ(device.reads(), 2);
    // The counter is cleared so that only reads through Own count. With WriteThrough its first
    // read goes to the device and the second is answered from the cache, hence one read where
    // Inherits needed two.
    device.reset_counts();
    ASSERT_TRUE(own.get_val(0));
    ASSERT_TRUE(own.get_val(0));
    EXPECT_EQ(device.reads(), 1);
}

// The two state strings are XML placed in the register and in the entry. In the two result fields
// 0 means success and any other value is the expected error.
struct state_case {
    const char* name;
    const char* register_state;
    const char* entry_state;
    error_value read;
    error_value written;
};

class struct_entry_state : public ::testing::TestWithParam<state_case> {};

// The StructReg's state links are every entry's; an entry's own link wins.
TEST_P(struct_entry_state, comes_from_its_register_unless_the_entry_has_its_own)
{
    const auto& row = GetParam();
    // The register is RW so that a refused write can only come from the state links, not from the
    // access mode.
    auto document = load_nodes(fmt::format(R"(<Integer Name="Zero"><Value>0</Value></Integer>
           <Integer Name="One"><Value>1</Value></Integer>
           <StructReg><Address>0</Address><Length>4</Length><pPort>Device</pPort><AccessMode>RW</AccessMode>{}
             <StructEntry Name="E"><Bit>0</Bit>{}</StructEntry></StructReg>)",
                                           row.register_state, row.entry_state));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& entry = node<IInteger>(*document, "E");
    const auto answer = entry.get_val(0);
    // Error codes compare equal only if their categories match too, so a 0 in the row is turned
    // into a default error code instead of being passed through the code helper.
    EXPECT_EQ(answer ? std::error_code{} : answer.error(), row.read == 0 ? std::error_code{} : code(row.read));
    EXPECT_EQ(entry.set_val(1, 0), row.written == 0 ? std::error_code{} : code(row.written));
    // The two queries are answered separately: a row that is not implemented still expects the
    // entry to be available, and a locked one expects both to be true.
    EXPECT_EQ(entry.is_implemented(), row.read != errors::node_not_implemented);
    EXPECT_EQ(entry.is_available(), row.read != errors::node_not_available);
    // A refused write must stop before the port, so the device sees one write on success and none
    // otherwise.
    EXPECT_EQ(device.writes(), row.written == 0 ? 1 : 0);
}

// Zero and One act as constant false and true. A lock blocks only the write, so that row still
// reads successfully. The last two rows check the precedence in both directions: an entry's One
// lifts the register's Zero, and an entry's Zero restricts it under a register's One.
INSTANTIATE_TEST_SUITE_P(
    struct_entry, struct_entry_state,
    ::testing::Values(
        state_case{"no_links", "", "", 0, 0},
        state_case{"register_not_implemented", "<pIsImplemented>Zero</pIsImplemented>", "",
                   errors::node_not_implemented, errors::node_not_implemented},
        state_case{"register_not_available", "<pIsAvailable>Zero</pIsAvailable>", "", errors::node_not_available,
                   errors::node_not_available},
        state_case{"register_locked", "<pIsLocked>One</pIsLocked>", "", 0, errors::node_locked},
        state_case{"entry_available_over_register", "<pIsAvailable>Zero</pIsAvailable>",
                   "<pIsAvailable>One</pIsAvailable>", 0, 0},
        state_case{"entry_not_implemented_under_register", "<pIsImplemented>One</pIsImplemented>",
                   "<pIsImplemented>Zero</pIsImplemented>", errors::node_not_implemented,
                   errors::node_not_implemented}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct refused_case {
    const char* name;
    const char* fragment;
};

class struct_entry_refused : public ::testing::TestWithParam<refused_case> {};

// The register length and the field are checked before any byte is read.
TEST_P(struct_entry_refused, before_reading)
{
    const auto& row = GetParam();
    log_capture log;
    auto document = load_nodes(row.fragment);
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    // Lines logged while loading and binding are dropped, so the count at the end covers just the
    // two refused calls.
    log.clear();
    auto& entry = node<IInteger>(*document, "E");
    EXPECT_EQ(entry.get_val(0).error(), code(errors::index_out_of_range));
    EXPECT_EQ(entry.set_val(1, 0), code(errors::index_out_of_range));
    // This also rules out the read that a bit-field write would need to fetch the neighbouring
    // bits.
    EXPECT_EQ(device.reads() + device.writes(), 0);
    EXPECT_EQ(log.lines().size(), 2U);
}

// Nine bytes is one more than a 64-bit value holds. A length taken from a node is known only when
// that node is read, so it needs the same check at access time. A 2-byte register has bits 0 to
// 15, which makes 16 the first one outside. An LSB of 7 above an MSB of 4 is refused in this
// little-endian register, whereas BigEndian numbering expects the LSB to have the larger number.
INSTANTIATE_TEST_SUITE_P(
    struct_entry, struct_entry_refused,
    ::testing::Values(
        refused_case{"length_nine", R"(<StructReg><Address>0</Address><Length>9</Length><pPort>Device</pPort>
                                       <StructEntry Name="E"><Bit>0</Bit></StructEntry></StructReg>)"},
        refused_case{"length_from_a_node", R"(<Integer Name="Len"><Value>0x100000</Value></Integer>
                                       <StructReg><Address>0</Address><pLength>Len</pLength><pPort>Device</pPort>
                                       <StructEntry Name="E"><Bit>0</Bit></StructEntry></StructReg>)"},
        refused_case{"bit_beyond_the_register", R"(<StructReg><Address>0</Address><Length>2</Length>
                                       <pPort>Device</pPort><StructEntry Name="E"><Bit>16</Bit></StructEntry>
                                       </StructReg>)"},
        refused_case{"bounds_in_the_wrong_order", R"(<StructReg><Address>0</Address><Length>4</Length>
                                       <pPort>Device</pPort><StructEntry Name="E"><LSB>7</LSB><MSB>4</MSB>
                                       </StructEntry></StructReg>)"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Loading still succeeds when the port link names a node that the fragment does not declare; the
// error appears on the first read.
TEST(struct_entry, without_a_port_fails_as_an_invalid_document)
{
    auto document = load_nodes(R"(<StructReg><Address>0</Address><Length>4</Length><pPort>Nowhere</pPort>
                                  <StructEntry Name="E"><Bit>0</Bit></StructEntry></StructReg>)");
    EXPECT_EQ(node<IInteger>(*document, "E").get_val(0).error(), code(errors::invalid_document));
}

TEST(struct_entry, a_write_notifies_dependents)
{
    // View has no value of its own and takes it from E, which makes it a dependent that the write
    // to E has to reach.
    auto document = load_nodes(struct_reg("<Cachable>WriteThrough</Cachable>", "<Bit>0</Bit>") +
                               R"(<Integer Name="View"><pValue>E</pValue></Integer>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    int changes = 0;
    node<IInteger>(*document, "View").set_callback([&](INode&) { ++changes; });
    ASSERT_FALSE(node<IInteger>(*document, "E").set_val(1, 0));
    // Exactly one call is expected, so a second notification for the same write would fail as
    // well.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(node<IInteger>(*document, "View").get_val(0), 1);
    EXPECT_EQ(device.peek(0, 1), std::vector<std::uint8_t>{1});
}

} // namespace
