// Register addresses and lengths: constant Address sums, pAddress and pIndex
// terms with Offset and pOffset, and Length/pLength, observed through the
// address and length at which a register node reaches the device; a
// register's place as get_register_place tells it is where its access goes.
#include "genicam_parser/impl/address_eval.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/iregister.h"
#include "genicam_parser/istring.h"
#include "genicam_parser/register_place.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <string>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

constexpr std::uint32_t no_flags = 0;

// The four children add up as 0x1000 + 0x10 - 8 = 0x1008, so negative decimal terms are allowed
// and mix with hexadecimal ones. "none" adds nothing and leaves exactly one message. The function
// takes the bare XML element, so neither a node document nor a port is needed.
TEST(register_address, constant_address_sum_skips_and_logs_invalid_children)
{
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(R"(<IntReg Name="R"><Address>0x1000</Address><Address>0x10</Address>
        <Address>-8</Address><Address>none</Address><Length>4</Length></IntReg>)"));
    log_capture log;
    EXPECT_EQ(get_element_const_address_sum(xml.first_child()), 0x1008);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"IntReg ('R'). Node contains invalid 'Address' XML element."});
}

// Both spellings of zero yield length 0, so the length alone cannot tell them apart; the log is
// what separates them. Decimal 0 is reported as a failed parse, while 0x0 is accepted silently.
TEST(register_address, constant_length_refuses_decimal_zero_only)
{
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(R"(<r><IntReg Name="Zero"><Length>0</Length></IntReg>
        <IntReg Name="HexZero"><Length>0x0</Length></IntReg><IntReg Name="Four"><Address>4</Address>
        <Length>4</Length></IntReg></r>)"));
    auto at = [&](const char* name) { return xml.child("r").find_child_by_attribute("Name", name); };
    log_capture log;
    EXPECT_EQ(register_const_address_eval(at("Zero")).length, 0U);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"IntReg ('Zero'). Failed to parse 'Length' XML element."});
    // Drops the message from Zero, so that the empty-log check at the end covers just HexZero and
    // Four.
    log.clear();
    EXPECT_EQ(register_const_address_eval(at("HexZero")).length, 0U);
    const register_const_address_eval four(at("Four"));
    EXPECT_EQ(four.length, 4U);
    EXPECT_EQ(four.address, 4);
    EXPECT_TRUE(log.lines().empty());
}

// A register at 0x100 whose address terms are the row's elements; the index
// node Idx holds 3, Off 0 and Base 0x20.
struct address_case {
    // The name becomes the suffix of the generated test, so it must be unique and hold only
    // characters valid in an identifier. The terms are pasted in after the constant Address, and
    // expected is the whole address, with the 0x100 already counted in.
    const char* name;
    const char* terms;
    std::int64_t expected;
};

class register_address_terms : public ::testing::TestWithParam<address_case> {};

// The sum is checked from the device side: one read of R is made and the fake port tells which
// address and length it was asked for. The fragment declares no Device port, so load_nodes has to
// supply it. NoCache keeps a cache from answering in place of the device.
TEST_P(register_address_terms, are_summed_at_each_access)
{
    const auto& row = GetParam();
    auto document = load_nodes(fmt::format(
        R"(<Integer Name="Idx"><Value>3</Value></Integer><Integer Name="Off"><Value>0</Value></Integer>
        <Integer Name="Base"><Value>0x20</Value></Integer>
        <IntReg Name="R"><Address>0x100</Address>{}<Length>4</Length><pPort>Device</pPort>
        <Cachable>NoCache</Cachable></IntReg>)",
        row.terms));
    fake_device_port device;
    // bind returns an error that converts to false on success, hence the inverted assertion. It
    // must come before the read, because a register on an unbound port fails with port_not_bound.
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    ASSERT_TRUE(node<IInteger>(*document, "R").get_val(no_flags));
    EXPECT_EQ(device.last_address(), static_cast<std::uint64_t>(row.expected));
    EXPECT_EQ(device.last_length(), 4U);
}

// An index term adds index times step. With Idx at 3, no Offset means a step of the length, 3 * 4
// = 12, and a constant Offset of 0 gives the same. A pOffset node holding 0 is taken literally, so
// the address stays 0x100. Offset and pOffset add up first: 2 + 0x20 = 0x22, times 3 is 0x66,
// giving 0x166. With all terms, 0x100 + 0x20 + 3 * 8 = 0x138.
INSTANTIATE_TEST_SUITE_P(
    register_address, register_address_terms,
    ::testing::Values(address_case{"index_steps_by_length", "<pIndex>Idx</pIndex>", 0x100 + 12},
                      address_case{"offset_zero_steps_by_length", R"(<pIndex Offset="0">Idx</pIndex>)", 0x100 + 12},
                      address_case{"offset_sixteen", R"(<pIndex Offset="16">Idx</pIndex>)", 0x100 + 48},
                      address_case{"offset_node_of_zero", R"(<pIndex pOffset="Off">Idx</pIndex>)", 0x100},
                      address_case{"offset_and_offset_node", R"(<pIndex Offset="2" pOffset="Base">Idx</pIndex>)",
                                   0x100 + 3 * 0x22},
                      address_case{"address_node", "<pAddress>Base</pAddress>", 0x120},
                      address_case{"all_terms", R"(<pAddress>Base</pAddress><pIndex Offset="8">Idx</pIndex>)",
                                   0x120 + 24}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// R does not set Cachable here, so the second read also proves that a value read at the old
// address is not returned once the index has moved. Such a stale value would show up as 0x11
// instead of 0x22.
TEST(register_address, a_changed_index_counts_from_the_next_access)
{
    auto document = load_nodes(R"(<Integer Name="Idx"><Value>0</Value></Integer>
        <IntReg Name="R"><Address>0x40</Address><pIndex>Idx</pIndex><Length>2</Length><pPort>Device</pPort>
        </IntReg>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    // Two little-endian 16-bit values lie side by side: 0x11 at 0x40 and 0x22 at 0x42. Index 0
    // selects the first; index 1 steps by the length of 2 and selects the second.
    device.poke(0x40, {0x11, 0x00, 0x22, 0x00});
    auto& reg = node<IInteger>(*document, "R");
    EXPECT_EQ(reg.get_val(no_flags), 0x11);
    ASSERT_FALSE(node<IInteger>(*document, "Idx").set_val(1, no_flags));
    EXPECT_EQ(reg.get_val(no_flags), 0x22);
    EXPECT_EQ(device.last_address(), 0x42U);
}

// Unbound sits on the port Other, which is never bound, so reading it fails with port_not_bound.
// The other three registers each use it as a different kind of address term. Their own port Device
// is bound, so the error they return can come only from that term.
TEST(register_address, failing_term_is_logged_with_its_register_and_returned)
{
    auto document = load_nodes(R"(
        <IntReg Name="Unbound"><Address>0</Address><Length>4</Length><pPort>Other</pPort></IntReg>
        <Port Name="Other"/>
        <IntReg Name="ByAddress"><pAddress>Unbound</pAddress><Length>4</Length><pPort>Device</pPort></IntReg>
        <IntReg Name="ByIndex"><pIndex>Unbound</pIndex><Length>4</Length><pPort>Device</pPort></IntReg>
        <IntReg Name="ByOffset"><pIndex pOffset="Unbound">Zero</pIndex><Length>4</Length><pPort>Device</pPort>
        </IntReg><Integer Name="Zero"><Value>0</Value></Integer>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    const std::error_code unbound = make_error_code(errors::port_not_bound);
    const std::pair<const char*, const char*> rows[] = {
        {"ByAddress", "IntReg ('ByAddress'). Failed to fetch value from 'pAddress' element 'Unbound'."},
        {"ByIndex", "IntReg ('ByIndex'). Failed to fetch value from 'pIndex' element 'Unbound'."},
        {"ByOffset", "IntReg ('ByOffset'). Failed to fetch value from 'pIndex/@pOffset' element 'Unbound'."},
    };
    for (const auto& [name, message] : rows) {
        // A new capture for each row keeps the messages apart, so every failing term must log
        // exactly once and name both its own register and the element that failed.
        log_capture log;
        auto value = node<IInteger>(*document, name).get_val(no_flags);
        ASSERT_FALSE(value) << name;
        EXPECT_EQ(value.error(), unbound) << name;
        EXPECT_EQ(log.messages(), std::vector<std::string>{message}) << name;
    }
    // A failed term must stop the access before it reaches the port. A read at an address summed
    // from the remaining terms would hit the wrong register.
    EXPECT_EQ(device.reads(), 0);
}

TEST(register_address, unresolvable_terms_are_logged_and_dropped)
{
    // The capture has to exist before load_nodes, because these messages are written while the
    // document is loaded, not when R is read.
    log_capture log;
    auto document = load_nodes(R"(<IntReg Name="R"><Address>0x10</Address><pAddress>Nope</pAddress>
        <pIndex>Nope</pIndex><pIndex Offset="x" pOffset="Nope">Idx</pIndex><Length>4</Length>
        <pPort>Device</pPort></IntReg><Integer Name="Idx"><Value>1</Value></Integer>)");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "IntReg ('R'). Node contains invalid 'pAddress' XML element.",
                                  "IntReg ('R'). Node contains invalid 'pIndex' XML element.",
                                  "IntReg ('R'). Node contains invalid 'pIndex/@Offset' XML element.",
                                  "IntReg ('R'). Node contains invalid 'pIndex/@pOffset' XML element.",
                              }));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    // Bad links do not make the register unusable. The first two terms disappear, while the third
    // pIndex loses only its Offset and pOffset and keeps its valid index. Idx is 1, so the address
    // is 0x10 + 1 * 4 = 0x14.
    ASSERT_TRUE(node<IInteger>(*document, "R").get_val(no_flags));
    EXPECT_EQ(device.last_address(), 0x10U + 4) << "the surviving index steps by the length";
}

// The element may be empty, which leaves the register without any length. log_lines counts what
// loading the document writes, not what the read writes.
struct length_case {
    const char* name;
    const char* element;
    std::size_t expected;
    std::size_t log_lines;
};

class register_length : public ::testing::TestWithParam<length_case> {};

// The pAddress link to Zero adds nothing to the address; it is there to make the register's
// address depend on a node, as opposed to the all-constant registers above.
TEST_P(register_length, of_a_dynamic_register)
{
    const auto& row = GetParam();
    log_capture log;
    auto document = load_nodes(fmt::format(
        R"(<Integer Name="Len"><Value>2</Value></Integer><Integer Name="Zero"><Value>0</Value></Integer>
        <IntReg Name="R"><pAddress>Zero</pAddress>{}<pPort>Device</pPort></IntReg>)",
        row.element));
    // Checked before the port is bound and R is read, so that only lines from loading are counted.
    EXPECT_EQ(log.lines().size(), row.log_lines);
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    ASSERT_TRUE(node<IInteger>(*document, "R").get_val(no_flags));
    EXPECT_EQ(device.last_length(), row.expected);
}

// Fractional lengths are rounded to the nearest integer, with 2.5 going up to 3. When both
// elements are present, pLength wins over the constant 8 and one line is logged. Without a usable
// length the register falls back to 4 bytes; a link to an unknown node logs one line more than
// having no length at all.
INSTANTIATE_TEST_SUITE_P(
    register_address, register_length,
    ::testing::Values(length_case{"constant", "<Length>2</Length>", 2, 0},
                      length_case{"rounded_up", "<Length>2.6</Length>", 3, 0},
                      length_case{"half_away_from_zero", "<Length>2.5</Length>", 3, 0},
                      length_case{"link", "<pLength>Len</pLength>", 2, 0},
                      length_case{"link_wins", "<Length>8</Length><pLength>Len</pLength>", 2, 1},
                      length_case{"neither_gives_four", "", 4, 1},
                      length_case{"unknown_link_gives_four", "<pLength>Nope</pLength>", 4, 2}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(register_place, of_each_register_kind_is_where_its_next_access_goes)
{
    // With Base at 0x200 and Idx at 2, ByAddress lies at 0x8 + 0x200 = 0x208, Formula at 0x200 * 2
    // = 0x400 through its embedded IntSwissKnife, and Indexed at 0x1000 + 2 * 0x40 = 0x1080. Entry
    // declares no address of its own and takes 0x200 + 0x20 = 0x220 from the enclosing StructReg.
    auto document = load_nodes(R"(<Integer Name="Base"><Value>0x200</Value></Integer>
        <Integer Name="Idx"><Value>2</Value></Integer>
        <IntReg Name="Fixed"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort></IntReg>
        <IntReg Name="ByAddress"><Address>0x8</Address><pAddress>Base</pAddress><Length>4</Length>
          <pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>
        <MaskedIntReg Name="Masked"><pAddress>Base</pAddress><Length>4</Length><Bit>3</Bit><pPort>Device</pPort>
          <Cachable>NoCache</Cachable></MaskedIntReg>
        <FloatReg Name="Formula"><IntSwissKnife Name="FormulaAddress"><pVariable Name="B">Base</pVariable><Formula>B*2</Formula>
          </IntSwissKnife><Length>4</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></FloatReg>
        <StringReg Name="Indexed"><Address>0x1000</Address><pIndex Offset="0x40">Idx</pIndex><Length>16</Length>
          <pPort>Device</pPort><Cachable>NoCache</Cachable></StringReg>
        <Register Name="Block"><pAddress>Base</pAddress><Length>8</Length><pPort>Device</pPort>
          <Cachable>NoCache</Cachable></Register>
        <StructReg Comment="bits"><pAddress>Base</pAddress><Address>0x20</Address><Length>4</Length>
          <pPort>Device</pPort><Cachable>NoCache</Cachable>
          <StructEntry Name="Entry"><Bit>0</Bit></StructEntry></StructReg>)");
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    const auto read_integer = [&](const char* name) { return node<IInteger>(*document, name).get_val(no_flags).has_value(); };
    // Each kind of register is read through a different interface, so the row carries a callable
    // that returns true when the read succeeded.
    struct row {
        const char* name;
        std::function<bool()> access;
        std::uint64_t address;
        std::uint64_t length;
    };
    // Matches the Length of 8 that Block declares. Its get returns an error rather than a value,
    // which is why that row negates the result.
    std::array<std::byte, 8> block{};
    const row rows[] = {
        {"Fixed", [&] { return read_integer("Fixed"); }, 0x10, 4},
        {"ByAddress", [&] { return read_integer("ByAddress"); }, 0x208, 4},
        {"Masked", [&] { return read_integer("Masked"); }, 0x200, 4},
        {"Formula", [&] { return node<IFloat>(*document, "Formula").get_val(no_flags).has_value(); }, 0x400, 4},
        {"Indexed", [&] { return node<IString>(*document, "Indexed").get_val(no_flags).has_value(); }, 0x1080, 16},
        {"Block", [&] { return !node<IRegister>(*document, "Block").get(block, no_flags); }, 0x200, 8},
        {"Entry", [&] { return read_integer("Entry"); }, 0x220, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The place is asked for before the access and then compared with what the device saw.
        // Checking it against the expected numbers as well keeps two equal but wrong answers from
        // passing.
        const auto place = get_register_place(*document->find_node(r.name), no_flags);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(static_cast<std::uint64_t>(place->address), r.address);
        EXPECT_EQ(place->length, r.length);
        ASSERT_TRUE(r.access());
        EXPECT_EQ(device.last_address(), static_cast<std::uint64_t>(place->address));
        EXPECT_EQ(device.last_length(), place->length);
    }
    // A changed link counts from the next evaluation on.
    ASSERT_FALSE(node<IInteger>(*document, "Base").set_val(0x300, no_flags));
    EXPECT_EQ(get_register_place(*document->find_node("ByAddress"), no_flags).value().address, 0x308);
    // Base is a plain Integer with no address, so asking for its place gives invalid_parameter
    // instead of an address of 0.
    const auto not_a_register = get_register_place(*document->find_node("Base"), no_flags);
    ASSERT_FALSE(not_a_register.has_value());
    EXPECT_EQ(not_a_register.error(), make_error_code(errors::invalid_parameter));
}

} // namespace
