// Indexed Integer nodes: selection of the entry by the index value, the
// default, constant and linked entries for reads and writes, Min/Max/Inc and
// texts taken over from the selected node, the value checks, and documents
// whose pIndex or table is broken.
#include "genicam_parser/impl/integer_pindex_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ienumeration.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Index 1 and 0x10 are constants, index 2 links to "Two" (shadowing the
// constant 2 of the same index), index -3 links to the IntReg "Reg"; every
// other index reads the default 99.
constexpr const char* integer_table = R"(
    <Integer Name="Index"><Value>0</Value></Integer>
    <Integer Name="Two"><Value>22</Value><Min>20</Min><Max>30</Max><Inc>2</Inc><Unit>mm</Unit>
      <Representation>HexNumber</Representation></Integer>
    <IntReg Name="Reg"><Address>0</Address><Length>2</Length><pPort>Device</pPort></IntReg>
    <Integer Name="V"><pIndex>Index</pIndex>
      <ValueIndexed Index="1">11</ValueIndexed>
      <ValueIndexed Index="2">2</ValueIndexed>
      <ValueIndexed Index="0x10">16</ValueIndexed>
      <pValueIndexed Index="2">Two</pValueIndexed>
      <pValueIndexed Index="-3">Reg</pValueIndexed>
      <ValueDefault>99</ValueDefault>
    </Integer>)";

// The fixture is built anew for each test, so a write to the table or to the device cannot carry
// over into the next one. Members are initialised in declaration order: document has to stay above
// value, which is a reference to a node looked up in it.
class integer_indexed : public ::testing::Test {
protected:
    // The register entry reads through the port "Device", so the port is bound before the test
    // body runs. A set error counts as true, which is why ASSERT_FALSE stands for success here and
    // in the writes below.
    void SetUp() override { ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0)); }

    // Selection goes through an ordinary write to the Index node, so it also sets off the
    // notifications of such a write. A failed assertion leaves only this helper, not the test that
    // called it.
    void select(std::int64_t index) { ASSERT_FALSE(node<IInteger>(*document, "Index").set_val(index, 0)); }

    std::unique_ptr<IGenICamDoc> document = load_nodes(integer_table);
    fake_device_port device;
    IInteger& value = node<IInteger>(*document, "V");
};

// One row of the selection table: read is the value expected from V once Index holds index. The
// name becomes part of the test name, so it has to be unique and made of letters, digits and
// underscores.
struct selection_case {
    const char* name;
    std::int64_t index;
    std::int64_t read;
};

class integer_indexed_selection : public integer_indexed, public ::testing::WithParamInterface<selection_case> {};

TEST_P(integer_indexed_selection, reads_the_entry_of_the_index)
{
    // Only the row with index -3 depends on these bytes. The register is two bytes long and takes
    // the low byte first, so 0x34, 0x12 reads as 0x1234.
    device.poke(0, {0x34, 0x12});
    select(GetParam().index);
    EXPECT_EQ(value.get_val(0), GetParam().read);
}

// Index 16 finds the entry written as "0x10", so indexes match by number and not by text. Index 2
// has both a constant 2 and a link to Two, and 22 shows that the link wins. Index 5 has no entry
// and gets the default 99.
INSTANTIATE_TEST_SUITE_P(
    integer_indexed, integer_indexed_selection,
    ::testing::Values(selection_case{"constant", 1, 11}, selection_case{"hexadecimal_index", 16, 16},
                      selection_case{"link_shadows_the_constant", 2, 22}, selection_case{"negative_index", -3, 0x1234},
                      selection_case{"default", 5, 99}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(integer_indexed, writes_the_selected_constant_or_link)
{
    // A write to a constant entry replaces the number held in the table, so 11 becomes 12 for this
    // index alone.
    select(1);
    ASSERT_FALSE(value.set_val(12, 0));
    EXPECT_EQ(value.get_val(0), 12);
    // Index 7 has no entry, so the write lands in the default and replaces 99. Index 8 has none
    // either and therefore reads the same 50, while index 1 still holds its own 12.
    select(7);
    ASSERT_FALSE(value.set_val(50, 0));
    EXPECT_EQ(value.get_val(0), 50) << "the default entry holds it";
    select(8);
    EXPECT_EQ(value.get_val(0), 50);
    select(1);
    EXPECT_EQ(value.get_val(0), 12);

    // Through a link the write goes on to the target node, here the register. 0x0102 arrives as
    // 0x02 at address 0 and 0x01 at address 1.
    select(-3);
    ASSERT_FALSE(value.set_val(0x0102, 0));
    EXPECT_EQ(device.peek(0, 2), (std::vector<std::uint8_t>{0x02, 0x01}));
}

TEST_F(integer_indexed, a_constant_write_notifies_only_on_change)
{
    select(1);
    int changes = 0;
    // The callback is set after the first selection, so that index change is not counted. It holds
    // a reference to the local counter.
    value.set_callback([&](INode&) { ++changes; });
    // The entry already holds 11, so nothing changes and no notification is sent. The next write,
    // 13, differs and raises the count to 1.
    ASSERT_FALSE(value.set_val(11, 0));
    EXPECT_EQ(changes, 0);
    ASSERT_FALSE(value.set_val(13, 0));
    EXPECT_EQ(changes, 1);
    select(2);
    EXPECT_EQ(changes, 2) << "a change of the index reaches the node";
    // Two is the selected entry at this point. 24 lies within its 20 to 30 and is two steps of 2
    // above the minimum, so the write is accepted and passes on to V.
    ASSERT_FALSE(node<IInteger>(*document, "Two").set_val(24, 0));
    EXPECT_EQ(changes, 3) << "so does a change of a linked entry";
}

TEST_F(integer_indexed, limits_and_texts_come_from_the_selected_node)
{
    // V declares no limits, unit or representation of its own, so with index 2 each of them is
    // taken from Two.
    select(2);
    EXPECT_EQ(value.get_min(0), 20);
    EXPECT_EQ(value.get_max(0), 30);
    EXPECT_EQ(value.get_inc(0), 2);
    EXPECT_EQ(value.get_unit(), "mm");
    EXPECT_EQ(value.get_representation(), IntRepresentation_t::HexNumber);
    // 31 breaks both rules, being above 30 and an odd distance from 20; the range error is the one
    // reported. 23 is within the range but 3 above the minimum, which is no multiple of 2, so it
    // gets the increment error.
    EXPECT_EQ(value.set_val(31, 0), code(errors::out_of_range));
    EXPECT_EQ(value.set_val(23, 0), code(errors::not_dividable_by_increment));

    // A constant entry has no node behind it to ask. The limits fall back to the full 64-bit range
    // with step 1, and the texts to an empty unit and PureNumber.
    select(1);
    EXPECT_EQ(value.get_min(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value.get_max(0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(value.get_inc(0), 1);
    EXPECT_EQ(value.get_unit(), "");
    EXPECT_EQ(value.get_representation(), IntRepresentation_t::PureNumber);
}

TEST(integer_indexed_limits, own_operands_win_and_constants_round_half_away_from_zero)
{
    // Min and Max stand on V itself and are fractional on purpose: -2.5 becomes -3 and 2.5 becomes
    // 3, each away from zero. The valid value set reaches beyond both limits.
    auto document = load_nodes(R"(<Integer Name="Index"><Value>0</Value></Integer>
        <Integer Name="V"><pIndex>Index</pIndex><Min>-2.5</Min><Max>2.5</Max><Unit>s</Unit>
        <ValueDefault>0</ValueDefault><ValidValueSet>-5;0;1;2;9</ValidValueSet></Integer>)");
    auto& value = node<IInteger>(*document, "V");
    EXPECT_EQ(value.get_min(0), -3);
    EXPECT_EQ(value.get_max(0), 3);
    EXPECT_EQ(value.get_unit(), "s");
    EXPECT_TRUE(value.has_valid_value_set());
    // The set is cut down to the limits: -5 is below -3 and 9 is above 3, which leaves 0, 1 and 2.
    EXPECT_EQ(value.get_valid_value_set(0), (std::vector<std::int64_t>{0, 1, 2}));
    // 3 equals the maximum and so passes the range check; only the valid value set turns it down.
    EXPECT_EQ(value.set_val(3, 0), code(errors::not_in_valid_value_set));
}

TEST(integer_indexed_table, bad_entries_are_logged_and_left_out)
{
    // The capture has to exist before the document is loaded, because the bad entries are reported
    // while loading.
    log_capture log;
    auto document = load_nodes(R"(<Integer Name="Index"><Value>1</Value></Integer>
        <Integer Name="V"><pIndex>Index</pIndex>
          <ValueIndexed Index="x">5</ValueIndexed>
          <ValueIndexed Index="1">2.5</ValueIndexed>
          <ValueIndexed Index="2">abc</ValueIndexed>
          <pValueIndexed Index="3">Nowhere</pValueIndexed>
          <pValueIndexed Index="">Index</pValueIndexed>
          <ValueDefault>7</ValueDefault></Integer>)");
    // The comparison fixes the order too: the messages for pValueIndexed come first, although
    // those elements stand after the ValueIndexed ones. The entry with the text 2.5 gives no
    // message, since it is accepted.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Integer ('V'). Failed to parse resolve contents of 'pValueIndexed' element.",
                                        "Integer ('V'). Failed to parse 'Index' attribute of 'pValueIndexed' element.",
                                        "Integer ('V'). Failed to parse 'Index' attribute of 'ValueIndexed' element.",
                                        "Integer ('V'). Failed to parse resolve contents of 'ValueIndexed' element."}));
    auto& value = node<IInteger>(*document, "V");
    // Table constants are cut towards zero, unlike Min and Max, where 2.5 becomes 3.
    EXPECT_EQ(value.get_val(0), 2) << "2.5 reads as 2";
    // The entry for index 2 had the text "abc" and was left out, so this index falls through to
    // the default 7.
    ASSERT_FALSE(node<IInteger>(*document, "Index").set_val(2, 0));
    EXPECT_EQ(value.get_val(0), 7);
}

// read_error is the error expected from reads and writes alike. The value success marks a row
// whose node still works despite the logged message.
struct broken_case {
    const char* name;
    const char* fragment;
    const char* message;
    error_value read_error;
};

class integer_indexed_broken : public ::testing::TestWithParam<broken_case> {};

TEST_P(integer_indexed_broken, fails_instead_of_dereferencing_nothing)
{
    const auto& row = GetParam();
    log_capture log;
    auto document = load_nodes(row.fragment);
    // Exactly one message is expected, so a second report of the same defect would fail the test
    // as well.
    EXPECT_EQ(log.messages(), std::vector<std::string>{row.message});
    auto& value = node<IInteger>(*document, "V");
    // Here even the entry 5 for index 1 is not used and the read gives 0. The node still accepts a
    // write and returns the 4 afterwards.
    if (row.read_error == errors::success) {
        EXPECT_EQ(value.get_val(0), 0);
        ASSERT_FALSE(value.set_val(4, 0));
        EXPECT_EQ(value.get_val(0), 4);
    } else {
        EXPECT_EQ(value.get_val(0).error(), code(row.read_error));
        EXPECT_EQ(value.set_val(4, 0), code(row.read_error));
    }
    // These hold in both branches: a broken index or table does not reach the limits, the valid
    // value set or the access mode.
    EXPECT_EQ(value.get_min(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(value.has_valid_value_set());
    EXPECT_EQ(value.get_access_mode(), Access_t::RW);
}

// A pIndex that names no node and one that names a Float end in the same message and the same
// error, as both leave V without an integer to select by.
INSTANTIATE_TEST_SUITE_P(
    integer_indexed, integer_indexed_broken,
    ::testing::Values(
        broken_case{"unknown_index", R"(<Integer Name="V"><pIndex>Nowhere</pIndex><ValueDefault>1</ValueDefault>
                                        </Integer>)",
                    "Integer ('V'). Invalid or no IInteger base 'pIndex' element.", errors::invalid_document},
        broken_case{"index_not_an_integer", R"(<Integer Name="V"><pIndex>F</pIndex><ValueDefault>1</ValueDefault>
                                               </Integer><Float Name="F"><Value>1</Value></Float>)",
                    "Integer ('V'). Invalid or no IInteger base 'pIndex' element.", errors::invalid_document},
        // Without a default the table stays empty and reads give 0.
        broken_case{"no_default", R"(<Integer Name="Index"><Value>1</Value></Integer>
                                     <Integer Name="V"><pIndex>Index</pIndex><ValueIndexed Index="1">5</ValueIndexed>
                                     </Integer>)",
                    "Integer ('V'). Invalid or no 'pValueDefault'/'ValueDefault' element.", errors::success}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(integer_indexed_cycles, entries_and_indexes_that_lead_back_end_with_an_error)
{
    // There are two ways back to the start: V selects itself as its entry for index 0, and
    // SelfIndex needs its own value to find its index.
    auto document = load_nodes(R"(<Integer Name="Index"><Value>0</Value></Integer>
        <Integer Name="V"><pIndex>Index</pIndex><pValueIndexed Index="0">V</pValueIndexed>
          <ValueDefault>0</ValueDefault></Integer>
        <Integer Name="SelfIndex"><pIndex>SelfIndex</pIndex><ValueDefault>0</ValueDefault></Integer>)");
    auto& value = node<IInteger>(*document, "V");
    EXPECT_EQ(value.get_val(0).error(), code(errors::invalid_document));
    EXPECT_EQ(value.set_val(1, 0x400), code(errors::invalid_document));
    EXPECT_EQ(value.get_min(0).error(), code(errors::invalid_document));
    // These two getters return plain values and cannot report an error, so they answer with their
    // defaults where get_min gives invalid_document.
    EXPECT_EQ(value.get_representation(), IntRepresentation_t::PureNumber);
    EXPECT_FALSE(value.has_valid_value_set());
    EXPECT_EQ(node<IInteger>(*document, "SelfIndex").get_val(0).error(), code(errors::invalid_document));
}

TEST(integer_indexed_links, entries_of_kinds_without_a_number_are_logged_at_load_and_fail_on_use)
{
    log_capture log;
    auto document = load_nodes(R"(<Integer Name="Index"><Value>0</Value></Integer>
        <String Name="Text"><Value>x</Value></String>
        <Integer Name="V"><pIndex>Index</pIndex><pValueIndexed Index="0">Text</pValueIndexed>
          <ValueDefault>1</ValueDefault></Integer>)");
    // The link is reported once at load, yet the entry stays in the table: later accesses fail
    // with not_implemented and do not fall back to the default 1.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Integer ('V'). Value link to 'Text', a node that has no number value."});
    auto& value = node<IInteger>(*document, "V");
    EXPECT_EQ(value.get_val(0).error(), code(errors::not_implemented));
    EXPECT_EQ(value.set_val(1, 0x400), code(errors::not_implemented));
    // The read and the write together add two lines to the one from loading. The size is asserted
    // first because the next check indexes into the list.
    ASSERT_EQ(log.lines().size(), 3U);
    EXPECT_NE(log.messages()[1].find("seems to be futile"), std::string::npos);
}

TEST(integer_indexed_by_enumeration, selects_by_the_entry_value)
{
    // Cameras index tables by a selector Enumeration: its entry's value is the index.
    log_capture log;
    auto document = load_nodes(R"(
        <Enumeration Name="Selector"><EnumEntry Name="Red"><Value>0</Value></EnumEntry>
          <EnumEntry Name="Blue"><Value>2</Value></EnumEntry><Value>0</Value></Enumeration>
        <Integer Name="Gain"><pIndex>Selector</pIndex>
          <ValueIndexed Index="0">10</ValueIndexed><ValueIndexed Index="2">30</ValueIndexed>
          <ValueDefault>-1</ValueDefault></Integer>)");
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().message;
    auto& gain = node<IInteger>(*document, "Gain");
    EXPECT_EQ(gain.get_val(0), 10);
    auto& selector = node<IEnumeration>(*document, "Selector");
    // Blue is the second entry but has the value 2. Selecting by position would look up index 1,
    // find nothing and give -1; the expected 30 shows that the entry's value is used.
    ASSERT_FALSE(selector.set_val(selector.get_entry_by_name("Blue"), 0));
    EXPECT_EQ(gain.get_val(0), 30);
}

} // namespace
