// Enumeration nodes and their entries: selection by entry, look-ups by name,
// value and nearest number, entries of other enumerations, and delegation
// through pValue.
#include "genicam_parser/impl/enumeration_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// The shared document. TwoA and TwoB both have the value 2, which is also the current one, so ties
// between entries can be tested. TwoB is unavailable while Off is 0. Only One and TwoA have a
// NumericValue. The Description between the entries would shift the indices if other children were
// counted.
constexpr std::string_view entries = R"(
    <Enumeration Name="E"><Value>2</Value><PollingTime>50</PollingTime><pSelected>Sel</pSelected>
      <EnumEntry Name="One"><Value>1</Value><NumericValue>1.5</NumericValue><Symbolic>one</Symbolic></EnumEntry>
      <Description>entries count only EnumEntry children</Description>
      <EnumEntry Name="TwoA"><Value>2</Value><NumericValue>2.5</NumericValue>
        <IsSelfClearing>Yes</IsSelfClearing></EnumEntry>
      <EnumEntry Name="TwoB"><Value>0x2</Value><pIsAvailable>Off</pIsAvailable></EnumEntry>
      <EnumEntry Name="Seven"><Value>7</Value><IsSelfClearing>yes</IsSelfClearing></EnumEntry>
    </Enumeration>
    <Integer Name="Off"><Value>0</Value></Integer><Integer Name="Sel"><Value>0</Value></Integer>
    <Enumeration Name="Other"><Value>0</Value><EnumEntry Name="Nine"><Value>9</Value></EnumEntry></Enumeration>)";

// A new fixture is built for each test, so values set in one test do not reach the next.
class enumeration : public ::testing::Test {
protected:
    std::unique_ptr<IGenICamDoc> document = load_nodes(entries);
    // Refers into the document, so it must be declared after it: members are initialised in the
    // order of their declaration.
    IEnumeration& e = node<IEnumeration>(*document, "E");
    IEnumEntry* entry(std::string_view name) { return e.get_entry_by_name(name); }
};

TEST_F(enumeration, entries_report_their_element)
{
    ASSERT_EQ(e.get_entries().size(), 4U);
    EXPECT_EQ(e.get_entries()[2]->get_name(), "TwoB");
    // The index is the position among the entries: One 0, TwoA 1, TwoB 2, with the Description
    // skipped.
    EXPECT_EQ(entry("TwoB")->get_index(), 2U);
    EXPECT_EQ(entry("TwoB")->get_value(), 2);
    EXPECT_EQ(entry("One")->get_numeric_value(), 1.5);
    EXPECT_EQ(entry("Seven")->get_numeric_value(), std::nullopt);
    EXPECT_EQ(entry("One")->get_symbolic(), "one");
    EXPECT_EQ(entry("TwoA")->is_self_clearing(), true);
    EXPECT_EQ(entry("Seven")->is_self_clearing(), std::nullopt) << "only the exact text counts";
    EXPECT_EQ(entry("TwoA")->get_interface_kind(), interface_kind::IEnumEntry);
    EXPECT_EQ(document->find_node("TwoA"), nullptr) << "entries are reached through their enumeration";
    EXPECT_EQ(e.get_polling_time(), 50U);
    ASSERT_EQ(e.get_selected_nodes().size(), 1U);
}

TEST_F(enumeration, selected_entry_is_the_first_with_the_value)
{
    // The value 2 fits both TwoA and TwoB; the earlier one in the document is taken.
    EXPECT_EQ(e.get_selected_entry(0), entry("TwoA"));
    // set_val returns an error code that is false on success, so ASSERT_FALSE here and below means
    // that the write went through.
    ASSERT_FALSE(e.set_val(entry("Seven"), 0));
    EXPECT_EQ(e.get_int_value(0), 7);
    EXPECT_EQ(e.get_selected_entry(0), entry("Seven"));
}

TEST_F(enumeration, lookups_by_name_and_value)
{
    EXPECT_EQ(e.get_entry_by_name("one"), nullptr) << "names, not symbolic texts, case-sensitive";
    EXPECT_EQ(e.get_entry_by_name("Seve"), nullptr);
    EXPECT_EQ(e.get_entry_by_value(2), entry("TwoA"));
    EXPECT_EQ(e.get_entry_by_value(3), nullptr);
    // Distances from 2.1 are 0.6 to One (1.5), 0.4 to TwoA (2.5) and 0.1 to TwoB (2). TwoB is
    // returned although it is unavailable, so the search does not look at availability; set_val
    // does.
    EXPECT_EQ(e.get_entry_nearest(2.1), entry("TwoB")) << "Value 2 counts where NumericValue is missing";
}

TEST(enumeration_nearest, prefers_the_earlier_of_equally_near_entries)
{
    auto document = load_nodes(R"(<Enumeration Name="E"><Value>7</Value>
        <EnumEntry Name="A"><Value>1</Value><NumericValue>1.5</NumericValue></EnumEntry>
        <EnumEntry Name="B"><Value>2</Value><NumericValue>+2.5</NumericValue></EnumEntry>
        <EnumEntry Name="C"><Value>7</Value></EnumEntry></Enumeration>)");
    auto& e = node<IEnumeration>(*document, "E");
    struct nearest_case {
        double x;
        const char* expected;
    };
    // The numbers are A 1.5, B 2.5 and C 7. 2.0 is 0.5 away from both A and B, and 4.75 is 2.25
    // away from both B and C; the earlier entry wins each time. These values are exact in binary,
    // so the ties are real and do not depend on rounding. 5.0 is 2 from C and 2.5 from B.
    for (const nearest_case& row : {nearest_case{2.0, "A"}, nearest_case{2.1, "B"}, nearest_case{-100.0, "A"},
                                    nearest_case{5.0, "C"}, nearest_case{4.75, "B"}}) {
        IEnumEntry* found = e.get_entry_nearest(row.x);
        ASSERT_NE(found, nullptr) << row.x;
        EXPECT_EQ(found->get_name(), row.expected) << row.x;
    }
    // Neither a NaN nor an infinity has a nearest entry, as no finite distance exists. The result
    // is null, so a caller must check it even when the enumeration has entries.
    EXPECT_EQ(e.get_entry_nearest(std::numeric_limits<double>::quiet_NaN()), nullptr);
    EXPECT_EQ(e.get_entry_nearest(std::numeric_limits<double>::infinity()), nullptr);
}

TEST_F(enumeration, accepts_only_its_own_available_entries)
{
    IEnumEntry* foreign = node<IEnumeration>(*document, "Other").get_entry_by_name("Nine");
    log_capture log;
    EXPECT_EQ(e.set_val(foreign, 0), code(errors::no_enum_entry));
    // The flag lifts the check for availability, as shown further down, but not the one for
    // membership.
    EXPECT_EQ(e.set_val(foreign, access_flags::skip_access_check), code(errors::no_enum_entry));
    EXPECT_EQ(log.messages().front(), "Enumeration ('E'). Entry 'Nine' is not an entry of this enumeration.");
    EXPECT_EQ(e.set_val(nullptr, 0), code(errors::no_enum_entry));
    // None of the refused calls has changed the value.
    EXPECT_EQ(e.get_int_value(0), 2);

    // TwoB is refused because its pIsAvailable points to Off, which is 0.
    EXPECT_EQ(e.set_val(entry("TwoB"), 0), code(errors::node_not_available));
    // Moves the value to 7 first, so that the 2 read at the end proves that the forced write of
    // TwoB took effect.
    ASSERT_FALSE(e.set_val(entry("Seven"), 0));
    ASSERT_FALSE(e.set_val(entry("TwoB"), access_flags::skip_access_check));
    EXPECT_EQ(e.get_int_value(0), 2);
}

TEST_F(enumeration, reselecting_calls_no_callback)
{
    int changes = 0;
    e.set_callback([&](INode&) { ++changes; });
    // The current value is already 2, so selecting TwoA changes nothing and must not notify.
    ASSERT_FALSE(e.set_val(entry("TwoA"), 0));
    EXPECT_EQ(changes, 0);
    ASSERT_FALSE(e.set_val(entry("One"), 0));
    EXPECT_EQ(changes, 1);
}

TEST_F(enumeration, an_entry_state_change_reaches_the_enumeration)
{
    int changes = 0;
    e.set_callback([&](INode&) { ++changes; });
    // Off is what TwoB depends on. The value of E stays 2, yet its callback runs once, because the
    // state of one of its entries has changed.
    ASSERT_FALSE(node<IInteger>(*document, "Off").set_val(1, 0));
    EXPECT_EQ(changes, 1);
    // The same call fails with node_not_available while Off is 0; now it passes without a flag.
    ASSERT_FALSE(e.set_val(entry("TwoB"), 0));
}

TEST(enumeration_value, without_a_matching_entry)
{
    auto document = load_nodes(R"(<Enumeration Name="E"><Value>3</Value>
        <EnumEntry Name="A"><Value>1</Value></EnumEntry><EnumEntry Name="B"><Value>2</Value></EnumEntry>
        </Enumeration><Enumeration Name="Empty"><Value>0</Value></Enumeration>)");
    auto& e = node<IEnumeration>(*document, "E");
    log_capture log;
    // The value 3 matches neither entry. That is an error with a log message, not a null entry in
    // a successful result.
    EXPECT_EQ(e.get_selected_entry(0).error(), code(errors::no_enum_entry));
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "Enumeration ('E'). Failed to find EnumEntry corresponding to current value=3."});
    // Reading the number needs no matching entry, so it succeeds where the look-up of the entry
    // fails.
    EXPECT_EQ(e.get_int_value(0), 3);
    // Without entries the search gives null for any number.
    EXPECT_EQ(node<IEnumeration>(*document, "Empty").get_entry_nearest(0.0), nullptr);
}

TEST(enumeration_value, entry_values_that_do_not_parse_are_zero)
{
    // Set up before loading, because entry values are parsed, and failures logged, while the
    // document loads.
    log_capture log;
    auto document = load_nodes(R"(<Enumeration Name="E"><Value>0</Value>
        <EnumEntry Name="Hex"><Value>0x1F</Value></EnumEntry><EnumEntry Name="Tail"><Value>12abc</Value></EnumEntry>
        <EnumEntry Name="Bad"><Value>abc</Value></EnumEntry></Enumeration>)");
    // Only Bad is reported. "12abc" is read as 12 up to the first character that does not fit,
    // without a message.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"EnumEntry ('Bad'). Failed to parse 'Value' xml node."});
    auto& e = node<IEnumeration>(*document, "E");
    EXPECT_EQ(e.get_entry_by_name("Hex")->get_value(), 31);
    EXPECT_EQ(e.get_entry_by_name("Tail")->get_value(), 12);
    EXPECT_EQ(e.get_entry_by_name("Bad")->get_value(), 0);
    // Bad fell back to 0, which is the current value, so it counts as the selected entry like one
    // that was written with 0.
    EXPECT_EQ(e.get_selected_entry(0), e.get_entry_by_name("Bad"));
}

TEST(enumeration_pvalue, delegates_to_its_node)
{
    // E has no value of its own and reads and writes the one-byte register Reg, while Dangling
    // names a node that the document does not define.
    auto document = load_nodes(R"(<IntReg Name="Reg"><Address>0</Address><Length>1</Length><pPort>Device</pPort>
        </IntReg><Enumeration Name="E"><pValue>Reg</pValue>
        <EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
        </Enumeration><Enumeration Name="Dangling"><pValue>Nope</pValue>
        <EnumEntry Name="X"><Value>0</Value></EnumEntry></Enumeration>)");
    auto& e = node<IEnumeration>(*document, "E");
    // The failure of the register's port comes back unchanged through pValue.
    EXPECT_EQ(e.get_int_value(0).error(), code(errors::port_not_bound));
    std::vector<std::byte> memory(1);
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::span(memory), 0));
    // The vector starts out zeroed, so the register reads 0 and Off is selected.
    EXPECT_EQ(e.get_selected_entry(0), e.get_entry_by_name("Off"));
    int changes = 0;
    e.set_callback([&](INode&) { ++changes; });
    ASSERT_FALSE(e.set_val(e.get_entry_by_name("On"), 0));
    // The port works on this buffer directly: selecting On writes its value 1 into the byte at
    // address 0.
    EXPECT_EQ(memory[0], std::byte{1});
    EXPECT_EQ(changes, 1) << "the register's change reaches the enumeration";

    auto& dangling = node<IEnumeration>(*document, "Dangling");
    // An unresolved pValue does not stop the document from loading; it shows up on each read and
    // write. The code is not_implemented, distinct from the node_not_implemented used for a node's
    // own state.
    EXPECT_EQ(dangling.get_int_value(0).error(), code(errors::not_implemented));
    EXPECT_EQ(dangling.set_val(dangling.get_entry_by_name("X"), 0), code(errors::not_implemented));
}

// One row: extra elements for the enumeration and for its two entries, and the state that must
// follow from them. An empty text adds nothing.
struct entry_state_case {
    const char* name;
    const char* enumeration_state;
    const char* first_entry_state;
    const char* second_entry_state;
    /// 0 when readable; the error of a read otherwise.
    error_value state;
};

class enumeration_state : public ::testing::TestWithParam<entry_state_case> {};

// An enumeration none of whose entries is implemented is not implemented;
// one none of whose implemented entries is available is not available.
TEST_P(enumeration_state, follows_its_entries)
{
    const auto& row = GetParam();
    // Zero and One serve as targets for the state links. The current value 1 belongs to A, so a
    // read in a row with state 0 has a matching entry.
    auto document = load_nodes(fmt::format(R"(<Integer Name="Zero"><Value>0</Value></Integer>
        <Integer Name="One"><Value>1</Value></Integer>
        <Enumeration Name="E"><Value>1</Value>{}
          <EnumEntry Name="A"><Value>1</Value>{}</EnumEntry><EnumEntry Name="B"><Value>2</Value>{}</EnumEntry>
        </Enumeration>)",
                                           row.enumeration_state, row.first_entry_state, row.second_entry_state));
    auto& e = node<IEnumeration>(*document, "E");
    const std::error_code expected = row.state == 0 ? std::error_code{} : code(row.state);
    EXPECT_EQ(e.is_implemented(), row.state != errors::node_not_implemented);
    // Availability is compared only for an implemented enumeration; the table makes no statement
    // about the other case.
    if (row.state != errors::node_not_implemented) {
        EXPECT_EQ(e.is_available(), row.state == 0);
    }
    const auto value = e.get_int_value(0);
    EXPECT_EQ(value ? std::error_code{} : value.error(), expected);
    // Writing must fail with the same code as reading. The ignore_locked flag does not get past a
    // missing implementation or availability. In the rows with state 0 A is itself available, so
    // the write succeeds.
    EXPECT_EQ(e.set_val(e.get_entry_by_name("A"), access_flags::ignore_locked), expected);
}

// The last two rows show the enumeration's own links at work. With entries that have no links, its
// own pIsAvailable is enough to make it unavailable. With A selectable, its own pIsImplemented
// still makes it not implemented.
INSTANTIATE_TEST_SUITE_P(
    enumeration, enumeration_state,
    ::testing::Values(
        entry_state_case{"entries_without_links", "", "", "", 0},
        entry_state_case{"no_entry_implemented", "", "<pIsImplemented>Zero</pIsImplemented>",
                         "<pIsImplemented>Zero</pIsImplemented>", errors::node_not_implemented},
        entry_state_case{"no_entry_available", "", "<pIsAvailable>Zero</pIsAvailable>",
                         "<pIsAvailable>Zero</pIsAvailable>", errors::node_not_available},
        // B is implemented but not available, A is not implemented: nothing to select.
        entry_state_case{"not_implemented_and_not_available", "", "<pIsImplemented>Zero</pIsImplemented>",
                         "<pIsAvailable>Zero</pIsAvailable>", errors::node_not_available},
        // The selectable entry need not be the current one.
        entry_state_case{"one_entry_available", "", "", "<pIsAvailable>Zero</pIsAvailable>", 0},
        entry_state_case{"own_link_first", "<pIsAvailable>Zero</pIsAvailable>", "", "",
                         errors::node_not_available},
        entry_state_case{"own_not_implemented_first", "<pIsImplemented>Zero</pIsImplemented>", "",
                         "<pIsAvailable>Zero</pIsAvailable>", errors::node_not_implemented}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(enumeration_state, changes_with_its_entries_links_and_needs_no_entries)
{
    auto document = load_nodes(R"(<Integer Name="Avl"><Value>0</Value></Integer>
        <Enumeration Name="E"><Value>1</Value>
          <EnumEntry Name="A"><Value>1</Value><pIsAvailable>Avl</pIsAvailable></EnumEntry></Enumeration>
        <Enumeration Name="Empty"><Value>3</Value></Enumeration>)");
    auto& e = node<IEnumeration>(*document, "E");
    // Queried before the change on purpose: a state remembered from this call must be dropped when
    // Avl is set, or the check after it would fail.
    EXPECT_FALSE(e.is_available());
    ASSERT_FALSE(node<IInteger>(*document, "Avl").set_val(1, 0));
    EXPECT_TRUE(e.is_available());
    EXPECT_EQ(e.get_int_value(0), 1);
    // The rule that at least one entry must be implemented and available applies only if there are
    // entries. With none, the enumeration stays usable and its value 3 can be read.
    auto& empty = node<IEnumeration>(*document, "Empty");
    EXPECT_TRUE(empty.is_implemented());
    EXPECT_TRUE(empty.is_available());
    EXPECT_EQ(empty.get_int_value(0), 3);
}

} // namespace
