// State links (pIsImplemented, pIsAvailable, pIsLocked) as camera
// descriptions use them: a link to a node that is itself not implemented or
// not available passes that state on, whichever link it is, for any node
// kind and for enumeration entries;
// a StructReg whose state link is one of its own entries (an enable bit)
// keeps that entry usable and logs nothing; and an Enumeration keeps what its
// entries' states say until a node they read changes.
#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/iport.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

// Zero and One; Gone (not implemented), Away (not available); Flag, a bit of
// a StructReg that is not implemented.
constexpr std::string_view link_targets = R"(
    <Integer Name="Zero"><Value>0</Value></Integer><Integer Name="One"><Value>1</Value></Integer>
    <Integer Name="Gone"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></Integer>
    <Integer Name="Away"><pIsAvailable>Zero</pIsAvailable><Value>1</Value></Integer>
    <StructReg Comment="Absent"><Address>0x10</Address><Length>4</Length><pPort>Device</pPort>
      <AccessMode>RW</AccessMode><pIsImplemented>Zero</pIsImplemented>
      <StructEntry Name="Flag"><Bit>0</Bit></StructEntry></StructReg>)";

struct link_case {
    const char* name;
    /// The node N (an Integer or an Enumeration).
    const char* node;
    bool implemented;
    bool available;
    /// The answer of a read of N, and of a write (of 2 or of the entry B).
    error_value read;
    error_value written;
};

class state_link_target : public ::testing::TestWithParam<link_case> {};

TEST_P(state_link_target, not_implemented_or_not_available_is_passed_on)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(std::string(link_targets) + row.node);
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    INode& target = *document->find_node("N");
    // A state, never an error (0x80000111 was the answer of a link to Gone).
    EXPECT_EQ(target.check_implemented(0), row.implemented);
    if (row.implemented) {
        EXPECT_EQ(target.check_available(0), row.available);
    }
    const auto expect = [](error_value value) { return value == 0 ? std::error_code{} : code(value); };
    if (target.get_interface_kind() == interface_kind::IEnumeration) {
        auto& enumeration = static_cast<IEnumeration&>(target);
        const auto value = enumeration.get_int_value(0);
        EXPECT_EQ(value ? std::error_code{} : value.error(), expect(row.read));
        EXPECT_EQ(enumeration.set_val(enumeration.get_entry_by_name("B"), 0), expect(row.written));
    } else {
        auto& integer = static_cast<IInteger&>(target);
        const auto value = integer.get_val(0);
        EXPECT_EQ(value ? std::error_code{} : value.error(), expect(row.read));
        EXPECT_EQ(integer.set_val(2, 0), expect(row.written));
    }
    EXPECT_TRUE(log.lines().empty()) << log.messages()[0];
}

INSTANTIATE_TEST_SUITE_P(
    links, state_link_target,
    ::testing::Values(
        link_case{"implemented_by_a_not_implemented_node",
                  R"(<Integer Name="N"><pIsImplemented>Gone</pIsImplemented><Value>1</Value></Integer>)", false,
                  false, errors::node_not_implemented, errors::node_not_implemented},
        // A feature that is only unavailable for now stays implemented.
        link_case{"implemented_by_a_not_available_node",
                  R"(<Integer Name="N"><pIsImplemented>Away</pIsImplemented><Value>1</Value></Integer>)", true,
                  false, errors::node_not_available, errors::node_not_available},
        link_case{"available_by_a_not_implemented_node",
                  R"(<Integer Name="N"><pIsAvailable>Gone</pIsAvailable><Value>1</Value></Integer>)", false, false,
                  errors::node_not_implemented, errors::node_not_implemented},
        link_case{"available_by_a_not_available_node",
                  R"(<Integer Name="N"><pIsAvailable>Away</pIsAvailable><Value>1</Value></Integer>)", true, false,
                  errors::node_not_available, errors::node_not_available},
        link_case{"available_by_an_entry_of_a_not_implemented_register",
                  R"(<Integer Name="N"><pIsAvailable>Flag</pIsAvailable><Value>1</Value></Integer>)", false, false,
                  errors::node_not_implemented, errors::node_not_implemented},
        // Not an unlocked read-write node: a write must not go through.
        link_case{"locked_by_a_not_implemented_node",
                  R"(<Integer Name="N"><pIsLocked>Gone</pIsLocked><Value>1</Value></Integer>)", false, false,
                  errors::node_not_implemented, errors::node_not_implemented},
        link_case{"locked_by_a_not_available_node",
                  R"(<Integer Name="N"><pIsLocked>Away</pIsLocked><Value>1</Value></Integer>)", true, false,
                  errors::node_not_available, errors::node_not_available},
        link_case{"locked_by_a_set_node", R"(<Integer Name="N"><pIsLocked>One</pIsLocked><Value>1</Value></Integer>)",
                  true, true, 0, errors::node_locked},
        link_case{"implemented_by_an_implemented_node",
                  R"(<Integer Name="N"><pIsImplemented>One</pIsImplemented><Value>1</Value></Integer>)", true,
                  true, 0, 0},
        // Entries whose pIsImplemented is a StructEntry of a StructReg that is not implemented.
        link_case{"enumeration_of_entries_implemented_by_a_not_implemented_entry",
                  R"(<Enumeration Name="N"><Value>1</Value>
                       <EnumEntry Name="A"><Value>1</Value><pIsImplemented>Flag</pIsImplemented></EnumEntry>
                       <EnumEntry Name="B"><Value>2</Value><pIsImplemented>Flag</pIsImplemented></EnumEntry>
                     </Enumeration>)",
                  false, false, errors::node_not_implemented, errors::node_not_implemented},
        link_case{"enumeration_of_entries_available_by_a_not_implemented_node",
                  R"(<Enumeration Name="N"><Value>1</Value>
                       <EnumEntry Name="A"><Value>1</Value><pIsAvailable>Gone</pIsAvailable></EnumEntry>
                       <EnumEntry Name="B"><Value>2</Value><pIsAvailable>Gone</pIsAvailable></EnumEntry>
                     </Enumeration>)",
                  false, false, errors::node_not_implemented, errors::node_not_implemented},
        // A line selector's index that is not available for now (LineMode over LineSelectorValueToIndex).
        link_case{"enumeration_of_entries_implemented_by_a_not_available_node",
                  R"(<Enumeration Name="N"><Value>1</Value>
                       <EnumEntry Name="A"><Value>1</Value><pIsImplemented>Away</pIsImplemented></EnumEntry>
                       <EnumEntry Name="B"><Value>2</Value><pIsImplemented>Away</pIsImplemented></EnumEntry>
                     </Enumeration>)",
                  true, false, errors::node_not_available, errors::node_not_available},
        link_case{"enumeration_available_by_a_not_implemented_node",
                  R"(<Enumeration Name="N"><Value>1</Value><pIsAvailable>Gone</pIsAvailable>
                       <EnumEntry Name="A"><Value>1</Value></EnumEntry><EnumEntry Name="B"><Value>2</Value></EnumEntry>
                     </Enumeration>)",
                  false, false, errors::node_not_implemented, errors::node_not_implemented},
        link_case{"enumeration_locked_by_a_not_available_node",
                  R"(<Enumeration Name="N"><Value>1</Value><pIsLocked>Away</pIsLocked>
                       <EnumEntry Name="A"><Value>1</Value></EnumEntry><EnumEntry Name="B"><Value>2</Value></EnumEntry>
                     </Enumeration>)",
                  true, false, errors::node_not_available, errors::node_not_available},
        // A selector with lines the camera lacks: those entries cannot be set.
        link_case{"selector_entry_implemented_by_a_not_implemented_entry",
                  R"(<Enumeration Name="N"><Value>1</Value>
                       <EnumEntry Name="A"><Value>1</Value></EnumEntry>
                       <EnumEntry Name="B"><Value>2</Value><pIsImplemented>Flag</pIsImplemented></EnumEntry>
                     </Enumeration>)",
                  true, true, 0, errors::node_not_implemented},
        link_case{"selector_entry_available_by_a_not_available_node",
                  R"(<Enumeration Name="N"><Value>1</Value>
                       <EnumEntry Name="A"><Value>1</Value></EnumEntry>
                       <EnumEntry Name="B"><Value>2</Value><pIsAvailable>Away</pIsAvailable></EnumEntry>
                     </Enumeration>)",
                  true, true, 0, errors::node_not_available},
        link_case{"selector_entry_available_by_a_not_implemented_node",
                  R"(<Enumeration Name="N"><Value>1</Value>
                       <EnumEntry Name="A"><Value>1</Value></EnumEntry>
                       <EnumEntry Name="B"><Value>2</Value><pIsAvailable>Gone</pIsAvailable></EnumEntry>
                     </Enumeration>)",
                  true, true, 0, errors::node_not_implemented}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

/// A node kind as an element name and what follows the link inside it.
using node_kind = std::pair<const char*, const char*>;
using link_and_kind = std::tuple<const char*, node_kind>;

class every_link_and_node_kind : public ::testing::TestWithParam<link_and_kind> {};

// Whichever link it is and whatever the node, the node takes the state of a
// link target that is not implemented (Gone) or not available (Away).
TEST_P(every_link_and_node_kind, takes_the_state_of_its_link_target)
{
    const auto& [link, kind] = GetParam();
    for (const auto& [target, implemented] : {std::pair{"Gone", false}, std::pair{"Away", true}}) {
        const log_capture log;
        auto document = load_nodes(fmt::format(R"({0}<{1} Name="N"><{2}>{3}</{2}>{4}</{1}>)", link_targets,
                                               kind.first, link, target, kind.second));
        fake_device_port device;
        ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
        INode& tested = *document->find_node("N");
        EXPECT_EQ(tested.check_implemented(0), implemented) << target;
        EXPECT_EQ(tested.check_available(0), false) << target;
        EXPECT_EQ(tested.is_implemented(), implemented) << target;
        EXPECT_FALSE(tested.is_available()) << target;
        EXPECT_TRUE(log.lines().empty()) << log.messages()[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    kinds, every_link_and_node_kind,
    ::testing::Combine(
        ::testing::Values("pIsImplemented", "pIsAvailable", "pIsLocked"),
        ::testing::Values(node_kind{"Integer", "<Value>1</Value>"}, node_kind{"Float", "<Value>1.5</Value>"},
                          node_kind{"Boolean", "<Value>true</Value>"},
                          node_kind{"Command", "<Value>0</Value><CommandValue>1</CommandValue>"},
                          node_kind{"String", "<Value>text</Value>"},
                          node_kind{"Enumeration", R"(<EnumEntry Name="A"><Value>1</Value></EnumEntry><Value>1</Value>)"},
                          node_kind{"IntSwissKnife", "<Formula>1</Formula>"},
                          node_kind{"SwissKnife", "<Formula>1.5</Formula>"},
                          node_kind{"IntReg", "<Address>0</Address><Length>4</Length><pPort>Device</pPort>"},
                          node_kind{"StringReg", "<Address>0</Address><Length>4</Length><pPort>Device</pPort>"})),
    [](const auto& row_info) {
        return fmt::format("{}_{}", std::get<0>(row_info.param), std::get<1>(row_info.param).first);
    });

/// Integers D0 to Dn, each the pValue of the one before: a chain longer
/// than an evaluation may nest, whose value no read reaches.
std::string too_deep_chain()
{
    const std::size_t length = GenICam::impl::evaluation_guard::max_depth + 4;
    std::string chain;
    for (std::size_t index = 0; index < length; ++index) {
        chain += fmt::format(R"(<Integer Name="D{}"><pValue>D{}</pValue></Integer>)", index, index + 1);
    }
    return chain + fmt::format(R"(<Integer Name="D{}"><Value>1</Value></Integer>)", length);
}

class deep_state_link : public ::testing::TestWithParam<link_and_kind> {};

// A state link whose chain is too deep to read fails closed: the check forms
// answer 0x80000104, and the node counts as not available through
// pIsImplemented or pIsAvailable, as locked through pIsLocked; never as a
// plain read-write feature.
TEST_P(deep_state_link, fails_closed)
{
    const auto& [link, kind] = GetParam();
    const log_capture log;
    auto document = load_nodes(too_deep_chain() + fmt::format(R"(<{0} Name="N"><{1}>D0</{1}>{2}</{0}>)",
                                                              kind.first, link, kind.second));
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    INode& tested = *document->find_node("N");
    const auto too_deep = std::unexpected(code(errors::invalid_document));
    if (std::string_view(link) == "pIsLocked") {
        EXPECT_EQ(tested.check_locked(0), too_deep);
        EXPECT_TRUE(tested.is_locked());
        EXPECT_EQ(tested.check_available(0), true);
        EXPECT_TRUE(tested.is_available());
    } else {
        EXPECT_EQ(std::string_view(link) == "pIsImplemented" ? tested.check_implemented(0) : tested.check_available(0),
                  too_deep);
        EXPECT_EQ(tested.check_available(0), too_deep);
        EXPECT_FALSE(tested.is_available());
        EXPECT_TRUE(tested.is_implemented()) << "too deep to tell is no reason to hide it for good";
    }
}

INSTANTIATE_TEST_SUITE_P(
    kinds, deep_state_link,
    ::testing::Combine(
        ::testing::Values("pIsImplemented", "pIsAvailable", "pIsLocked"),
        ::testing::Values(node_kind{"Integer", "<Value>1</Value>"}, node_kind{"Float", "<Value>1.5</Value>"},
                          node_kind{"Boolean", "<Value>true</Value>"},
                          node_kind{"Command", "<Value>0</Value><CommandValue>1</CommandValue>"},
                          node_kind{"String", "<Value>text</Value>"},
                          node_kind{"Enumeration", R"(<EnumEntry Name="A"><Value>1</Value></EnumEntry><Value>1</Value>)"},
                          node_kind{"IntSwissKnife", "<Formula>1</Formula>"},
                          node_kind{"IntReg", "<Address>0</Address><Length>4</Length><pPort>Device</pPort>"})),
    [](const auto& row_info) {
        return fmt::format("{}_{}", std::get<0>(row_info.param), std::get<1>(row_info.param).first);
    });

struct deep_access_case {
    const char* name;
    /// The Integer N, its link to the chain D0 ... included.
    const char* node;
    error_value read;
    error_value written;
    error_value written_ignoring_locks;
};

class deep_state_link_access : public ::testing::TestWithParam<deep_access_case> {};

TEST_P(deep_state_link_access, is_refused_as_not_available_or_locked)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(too_deep_chain() + row.node);
    auto& tested = node<IInteger>(*document, "N");
    const auto expect = [](error_value value) { return value == 0 ? std::error_code{} : code(value); };
    const auto value = tested.get_val(0);
    EXPECT_EQ(value ? std::error_code{} : value.error(), expect(row.read));
    EXPECT_EQ(tested.set_val(2, 0), expect(row.written));
    EXPECT_EQ(tested.set_val(3, access_flags::ignore_locked), expect(row.written_ignoring_locks));
}

INSTANTIATE_TEST_SUITE_P(
    links, deep_state_link_access,
    ::testing::Values(
        deep_access_case{"implemented", R"(<Integer Name="N"><pIsImplemented>D0</pIsImplemented><Value>1</Value></Integer>)",
                         errors::node_not_available, errors::node_not_available, errors::node_not_available},
        deep_access_case{"available", R"(<Integer Name="N"><pIsAvailable>D0</pIsAvailable><Value>1</Value></Integer>)",
                         errors::node_not_available, errors::node_not_available, errors::node_not_available},
        deep_access_case{"locked", R"(<Integer Name="N"><pIsLocked>D0</pIsLocked><Value>1</Value></Integer>)", 0,
                         errors::node_locked, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// An entry too deep to tell cannot be selected; the other one can.
TEST(deep_state_link_access, refuses_the_entry_and_keeps_the_others)
{
    const log_capture log;
    auto document = load_nodes(too_deep_chain() + R"(<Enumeration Name="E"><Value>1</Value>
        <EnumEntry Name="One"><Value>1</Value></EnumEntry>
        <EnumEntry Name="Two"><Value>2</Value><pIsAvailable>D0</pIsAvailable></EnumEntry></Enumeration>)");
    auto& tested = node<IEnumeration>(*document, "E");
    IEnumEntry* two = tested.get_entry_by_name("Two");
    ASSERT_NE(two, nullptr);
    EXPECT_FALSE(two->is_available());
    EXPECT_TRUE(tested.is_available());
    EXPECT_EQ(tested.set_val(two, 0), code(errors::node_not_available));
    EXPECT_FALSE(tested.set_val(tested.get_entry_by_name("One"), 0));
}

struct own_entry_case {
    const char* name;
    /// The StructReg's state link to its entry Enable (bit 0), or to a node over it.
    const char* link;
    /// The register's first byte before the writes.
    std::uint8_t before;
    /// The answer of writing 5 into the entry Data (bits 8 to 15), before
    /// and after the enable bit is flipped.
    error_value data_written;
    error_value data_written_after_flip;
};

class struct_reg_own_entry : public ::testing::TestWithParam<own_entry_case> {};

// The enable bit is the state of its register's other entries; its own state
// would be its own value, which would keep a cleared bit from ever being set.
TEST_P(struct_reg_own_entry, gates_the_other_entries_and_stays_usable)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(fmt::format(R"(
        <IntSwissKnife Name="Enabled"><pVariable Name="EN">Enable</pVariable><Formula>EN = 1</Formula></IntSwissKnife>
        <StructReg Comment="Control"><Address>0</Address><Length>4</Length><pPort>Device</pPort>
          <AccessMode>RW</AccessMode><Cachable>NoCache</Cachable>{}
          <StructEntry Name="Enable"><Bit>0</Bit></StructEntry>
          <StructEntry Name="Data"><LSB>8</LSB><MSB>15</MSB></StructEntry></StructReg>)",
                                           row.link));
    fake_device_port device;
    device.poke(0, {row.before, 0, 0, 0});
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& enable = node<IInteger>(*document, "Enable");
    auto& data = node<IInteger>(*document, "Data");
    EXPECT_TRUE(enable.is_implemented());
    EXPECT_TRUE(enable.is_available());
    EXPECT_FALSE(enable.is_locked());
    EXPECT_EQ(enable.get_val(0), row.before);
    const auto expect = [](error_value value) { return value == 0 ? std::error_code{} : code(value); };
    EXPECT_EQ(data.set_val(5, 0), expect(row.data_written));
    // The enable bit can be written whatever it holds, and then gates Data.
    const auto flipped = static_cast<std::uint8_t>(row.before ^ 1U);
    ASSERT_FALSE(enable.set_val(flipped, 0));
    EXPECT_EQ(device.peek(0, 1), std::vector<std::uint8_t>{flipped});
    EXPECT_EQ(data.set_val(5, 0), expect(row.data_written_after_flip));
    EXPECT_TRUE(log.lines().empty()) << log.messages()[0];
}

INSTANTIATE_TEST_SUITE_P(
    struct_reg, struct_reg_own_entry,
    ::testing::Values(
        own_entry_case{"available_through_its_entry_cleared", "<pIsAvailable>Enable</pIsAvailable>", 0,
                       errors::node_not_available, 0},
        own_entry_case{"available_through_its_entry_set", "<pIsAvailable>Enable</pIsAvailable>", 1, 0,
                       errors::node_not_available},
        own_entry_case{"available_through_a_formula_over_its_entry", "<pIsAvailable>Enabled</pIsAvailable>", 0,
                       errors::node_not_available, 0},
        own_entry_case{"implemented_through_its_entry_cleared", "<pIsImplemented>Enable</pIsImplemented>", 0,
                       errors::node_not_implemented, 0},
        own_entry_case{"locked_through_its_entry_set", "<pIsLocked>Enable</pIsLocked>", 1, errors::node_locked, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The state an Enumeration keeps is dropped when a node it was read from
// changes: through a write, a register write elsewhere, or a poll; a
// register that is never cached (and not polled) is read at every access.
class kept_entry_states : public ::testing::Test {
protected:
    std::unique_ptr<IGenICamDoc> document = load_nodes(R"(
        <Integer Name="Switch"><Value>0</Value></Integer>
        <IntReg Name="Cached"><Address>0</Address><Length>4</Length><pPort>Device</pPort><AccessMode>RW</AccessMode>
          <Cachable>WriteThrough</Cachable><Sign>Unsigned</Sign></IntReg>
        <IntReg Name="Alias"><Address>0</Address><Length>4</Length><pPort>Device</pPort><AccessMode>RW</AccessMode>
          <Cachable>WriteThrough</Cachable><Sign>Unsigned</Sign></IntReg>
        <IntReg Name="Live"><Address>4</Address><Length>4</Length><pPort>Device</pPort><AccessMode>RO</AccessMode>
          <Cachable>NoCache</Cachable><Sign>Unsigned</Sign></IntReg>
        <Enumeration Name="BySwitch"><Value>1</Value>
          <EnumEntry Name="A"><Value>1</Value><pIsAvailable>Switch</pIsAvailable></EnumEntry></Enumeration>
        <Enumeration Name="ByCached"><Value>1</Value>
          <EnumEntry Name="A"><Value>1</Value><pIsAvailable>Cached</pIsAvailable></EnumEntry></Enumeration>
        <Enumeration Name="ByLive"><Value>1</Value>
          <EnumEntry Name="A"><Value>1</Value><pIsAvailable>Live</pIsAvailable></EnumEntry></Enumeration>
        <IntReg Name="Polled"><Address>8</Address><Length>4</Length><pPort>Device</pPort><AccessMode>RO</AccessMode>
          <Cachable>NoCache</Cachable><PollingTime>100</PollingTime><Sign>Unsigned</Sign></IntReg>
        <Enumeration Name="LockedByPolled"><Value>1</Value><pIsLocked>Polled</pIsLocked>
          <EnumEntry Name="A"><Value>1</Value></EnumEntry></Enumeration>
        <IntSwissKnife Name="CachedIsZero"><pVariable Name="C">Cached</pVariable><Formula>C = 0</Formula></IntSwissKnife>
        <IntSwissKnife Name="Broken"><pVariable Name="C">Cached</pVariable><Formula>1 / C</Formula></IntSwissKnife>
        <Enumeration Name="ByOwnLinks"><Value>1</Value><pIsImplemented>One</pIsImplemented>
          <pIsAvailable>CachedIsZero</pIsAvailable><pIsLocked>Broken</pIsLocked>
          <EnumEntry Name="A"><Value>1</Value></EnumEntry></Enumeration>
        <Integer Name="One"><Value>1</Value></Integer>)");
    fake_device_port device;

    void SetUp() override { ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0)); }
    IEnumeration& enumeration(std::string_view name) { return node<IEnumeration>(*document, name); }
};

TEST_F(kept_entry_states, follow_a_written_node)
{
    EXPECT_FALSE(enumeration("BySwitch").is_available());
    EXPECT_FALSE(enumeration("BySwitch").is_available());
    ASSERT_FALSE(node<IInteger>(*document, "Switch").set_val(1, 0));
    EXPECT_TRUE(enumeration("BySwitch").is_available());
    EXPECT_EQ(enumeration("BySwitch").get_int_value(0), 1);
}

TEST_F(kept_entry_states, cost_no_register_read_once_kept)
{
    EXPECT_FALSE(enumeration("ByCached").is_available());
    device.reset_counts();
    EXPECT_FALSE(enumeration("ByCached").is_available());
    EXPECT_FALSE(enumeration("ByCached").is_available());
    EXPECT_EQ(device.reads(), 0);
    ASSERT_FALSE(node<IInteger>(*document, "Cached").set_val(1, 0));
    EXPECT_TRUE(enumeration("ByCached").is_available());
    // A register shared by two nodes without pInvalidator: the write of one
    // still reaches the state read through the other.
    ASSERT_FALSE(node<IInteger>(*document, "Alias").set_val(0, 0));
    EXPECT_FALSE(enumeration("ByCached").is_available());
}

TEST_F(kept_entry_states, are_never_kept_from_an_uncached_register)
{
    EXPECT_FALSE(enumeration("ByLive").is_available());
    device.poke(4, {1, 0, 0, 0});
    EXPECT_TRUE(enumeration("ByLive").is_available());
    device.poke(4, {0, 0, 0, 0});
    EXPECT_FALSE(enumeration("ByLive").is_available());
}

TEST_F(kept_entry_states, follow_an_invalidated_register)
{
    EXPECT_FALSE(enumeration("ByCached").is_available());
    device.poke(0, {1, 0, 0, 0});
    EXPECT_FALSE(enumeration("ByCached").is_available()) << "the register cache still holds 0";
    ASSERT_FALSE(node<IPort>(*document, "Device").unbind(0));
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, IPort::bind_clear_cache));
    EXPECT_TRUE(enumeration("ByCached").is_available());
}

// The whole state is kept, the enumeration's own links and lock included,
// and so is a link's error, which follows from the same values.
TEST_F(kept_entry_states, cover_the_own_links_the_lock_and_errors)
{
    IEnumeration& tested = enumeration("ByOwnLinks");
    const auto whole_state = [&] {
        return std::tuple{tested.check_implemented(0), tested.check_available(0), tested.check_locked(0)};
    };
    const auto first = whole_state();
    EXPECT_EQ(std::get<0>(first), true);
    EXPECT_EQ(std::get<1>(first), true);
    EXPECT_FALSE(std::get<2>(first).has_value()) << "1 / 0 locks nothing but fails";
    device.reset_counts();
    EXPECT_EQ(whole_state(), first);
    EXPECT_EQ(whole_state(), first);
    EXPECT_EQ(device.reads(), 0);
    ASSERT_FALSE(node<IInteger>(*document, "Cached").set_val(1, 0));
    EXPECT_EQ(tested.check_available(0), false);
    EXPECT_EQ(tested.check_locked(0), true);
}

// A register that is never cached but polled tells what was derived from it
// at each poll, as it tells its own readers: the state holds until then.
TEST_F(kept_entry_states, from_a_polled_register_follow_the_poll)
{
    IEnumeration& tested = enumeration("LockedByPolled");
    EXPECT_FALSE(tested.is_locked());
    device.poke(8, {1, 0, 0, 0});
    device.reset_counts();
    EXPECT_FALSE(tested.is_locked());
    EXPECT_EQ(device.reads(), 0);
    document->poll(100);
    EXPECT_TRUE(tested.is_locked());
    EXPECT_EQ(tested.set_val(tested.get_entry_by_name("A"), 0), code(errors::node_locked));
}

TEST_F(kept_entry_states, are_recomputed_for_other_flags)
{
    EXPECT_FALSE(enumeration("ByCached").is_available());
    device.poke(0, {1, 0, 0, 0});
    EXPECT_EQ(enumeration("ByCached").check_available(access_flags::bypass_cache), true);
    EXPECT_EQ(enumeration("ByCached").check_available(0), false);
}

} // namespace
