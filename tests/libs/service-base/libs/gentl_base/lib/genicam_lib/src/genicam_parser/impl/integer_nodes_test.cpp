// Integer nodes: ValidValueSet parsing, the value checks before a write
// (valid values, Min, Max and the increment counted from Min), constant,
// held, pValue and pValueCopy values, and their limits.
#include "genicam_parser/impl/integer_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

using values = std::vector<std::int64_t>;

// Wraps the elements in a single Integer named I, the name the tests look up afterwards and the
// one that appears in the expected log messages.
std::string integer(std::string_view elements)
{
    return fmt::format(R"(<Integer Name="I">{}</Integer>)", elements);
}

// An empty parsed list means that the node must behave as if it had no valid value set at all.
struct value_set_case {
    const char* name;
    const char* text;
    values parsed;
    std::size_t log_lines;
};

class integer_valid_value_set : public ::testing::TestWithParam<value_set_case> {};

TEST_P(integer_valid_value_set, parses_sorted_and_logs_bad_pieces)
{
    const auto& row = GetParam();
    log_capture log;
    auto document = load_nodes(integer(fmt::format("<Value>0</Value><ValidValueSet>{}</ValidValueSet>", row.text)));
    // Parsing happens while the document loads, so bad pieces are counted before anything asks for
    // the set.
    EXPECT_EQ(log.lines().size(), row.log_lines);
    auto& node_i = node<IInteger>(*document, "I");
    // A set in which no piece could be parsed does not count as a set: the node reports none, and
    // asking for it returns not_implemented rather than an empty list.
    EXPECT_EQ(node_i.has_valid_value_set(), !row.parsed.empty());
    auto set = node_i.get_valid_value_set(0);
    if (row.parsed.empty()) {
        EXPECT_EQ(set.error(), code(errors::not_implemented));
    } else {
        EXPECT_EQ(set, row.parsed);
    }
}

// Duplicates are kept and sorted with the rest, so "8;2;4;2" gives 2, 2, 4, 8. A separator at the
// end is accepted silently, but an empty piece before a separator is logged. For ";" that makes
// two lines: one for the empty piece and one for the text as a whole, which yielded nothing.
INSTANTIATE_TEST_SUITE_P(integer_nodes, integer_valid_value_set,
                         ::testing::Values(value_set_case{"sorted_with_duplicates", "8;2;4;2", {2, 2, 4, 8}, 0},
                                           value_set_case{"bad_piece_skipped", "1;x;3", {1, 3}, 1},
                                           value_set_case{"trailing_separator", "1;2;", {1, 2}, 0},
                                           value_set_case{"empty_piece_inside", "1;;2", {1, 2}, 1},
                                           value_set_case{"lone_separator", ";", {}, 2},
                                           value_set_case{"hexadecimal", "0x10;-1", {-1, 16}, 0}),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(integer_valid_value_set, messages_name_the_piece_and_the_text)
{
    log_capture log;
    auto document = load_nodes(integer("<Value>0</Value><ValidValueSet>;</ValidValueSet>"));
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "ValidValueSet, node='Integer ('I')'. Failed to parse integer in '' of ValidValueSet: ';'.",
                  "ValidValueSet, node='Integer ('I')'. Failed to parse ValidValueSet ';'.",
              }));
}

// One write to an Integer that starts at 0. The limits are extra elements for that node, and
// expected is the error the write must return, with success comparing equal to 0.
struct write_check_case {
    const char* name;
    const char* limits;
    std::int64_t value;
    std::uint32_t flags;
    error_value expected;
};

class integer_write_checks : public ::testing::TestWithParam<write_check_case> {};

TEST_P(integer_write_checks, before_the_value_is_stored)
{
    const auto& row = GetParam();
    // Limit is present for each row but used only by the one with pMax, which therefore has a
    // maximum of 5.
    auto document = load_nodes(integer(fmt::format("<Value>0</Value>{}", row.limits)) +
                               R"(<Integer Name="Limit"><Value>5</Value></Integer>)");
    auto& target = node<IInteger>(*document, "I");
    EXPECT_EQ(target.set_val(row.value, row.flags), row.expected == 0 ? std::error_code{} : code(row.expected));
    // A refused write must leave the starting value 0 in place, so none of the refused rows may
    // use 0 as its value.
    EXPECT_EQ(target.get_val(0), row.expected == 0 ? row.value : 0);
}

constexpr auto ok = errors::success;
constexpr auto out_of_range = errors::out_of_range;
constexpr auto not_on_grid = errors::not_dividable_by_increment;
constexpr auto not_valid = errors::not_in_valid_value_set;

INSTANTIATE_TEST_SUITE_P(
    integer_nodes, integer_write_checks,
    ::testing::Values(
        write_check_case{"min_one_inc_two_accepts_three", "<Min>1</Min><Inc>2</Inc>", 3, 0, ok},
        write_check_case{"min_one_inc_two_refuses_four", "<Min>1</Min><Inc>2</Inc>", 4, 0, not_on_grid},
        write_check_case{"min_one_inc_four_accepts_nine", "<Min>1</Min><Inc>4</Inc>", 9, 0, ok},
        write_check_case{"min_one_inc_four_refuses_eight", "<Min>1</Min><Inc>4</Inc>", 8, 0, not_on_grid},
        write_check_case{"negative_min_grid", "<Min>-7</Min><Inc>5</Inc>", 3, 0, ok},
        write_check_case{"increment_zero_never_refuses", "<Inc>0</Inc>", 7, 0, ok},
        write_check_case{"below_min", "<Min>10</Min>", 9, 0, out_of_range},
        write_check_case{"above_max", "<Max>10</Max>", 11, 0, out_of_range},
        write_check_case{"linked_max", "<pMax>Limit</pMax>", 6, 0, out_of_range},
        write_check_case{"rounded_min", "<Min>2.5</Min>", 2, 0, out_of_range},
        write_check_case{"rounded_min_boundary", "<Min>2.5</Min>", 3, 0, ok},
        write_check_case{"skip_value_check", "<Max>10</Max>", 11, access_flags::skip_value_check, ok},
        write_check_case{"valid_value_beyond_max", "<Max>5</Max><ValidValueSet>8;2;4</ValidValueSet>", 8, 0,
                         not_valid},
        write_check_case{"valid_value", "<Max>5</Max><ValidValueSet>8;2;4</ValidValueSet>", 4, 0, ok},
        write_check_case{"no_valid_value_in_range", "<Min>10</Min><Max>20</Max><ValidValueSet>1;30</ValidValueSet>",
                         15, 0, not_valid}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(integer_nodes, range_failure_is_logged_as_a_warning)
{
    auto document = load_nodes(integer("<Value>0</Value><Max>10</Max>"));
    log_capture log;
    // ASSERT_TRUE means that the write returned an error, which is the expected outcome here.
    ASSERT_TRUE(node<IInteger>(*document, "I").set_val(11, 0));
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].level, 2);
    EXPECT_EQ(log.lines()[0].message,
              "Integer ('I'). Failed range check for parameter value=11. Err: Passed value is out of range of Min/Max.");
}

TEST(integer_nodes, valid_value_set_within_min_and_max)
{
    auto document = load_nodes(integer("<Value>0</Value><Max>5</Max><ValidValueSet>8;2;4</ValidValueSet>"));
    // The set is returned sorted and cut to the node's limits: 8 is above Max 5 and is left out.
    // This agrees with the write checks, which refuse 8 for the same node.
    EXPECT_EQ(node<IInteger>(*document, "I").get_valid_value_set(0), (values{2, 4}));
}

// A fixed Value with an imposed RO mode refuses even the value it already holds, and neither flag
// gets past that. Without Min, Max or Inc elements the limits are the whole int64 range and the
// increment is 1.
TEST(integer_nodes, constant_refuses_every_write)
{
    auto document = load_nodes(R"(<Integer Name="C"><Value>7</Value><ImposedAccessMode>RO</ImposedAccessMode>
        </Integer>)");
    auto& constant = node<IInteger>(*document, "C");
    for (std::uint32_t flags : {0U, access_flags::skip_access_check, access_flags::skip_value_check}) {
        EXPECT_EQ(constant.set_val(7, flags), code(errors::access_denied));
    }
    EXPECT_EQ(constant.get_val(0), 7);
    EXPECT_EQ(constant.get_min(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(constant.get_max(0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(constant.get_inc(0), 1);
}

TEST(integer_nodes, held_value_notifies_only_on_change_and_honours_access_flags)
{
    auto document = load_nodes(R"(<Integer Name="I"><Value>4</Value><pIsAvailable>Avail</pIsAvailable></Integer>
        <Integer Name="Avail"><Value>0</Value></Integer>)");
    auto& held = node<IInteger>(*document, "I");
    int changes = 0;
    held.set_callback([&](INode&) { ++changes; });
    EXPECT_EQ(held.set_val(5, 0), code(errors::node_not_available));
    ASSERT_FALSE(held.set_val(5, access_flags::skip_access_check));
    // The count is 1 after two attempts, so the refused write before it sent no notification.
    EXPECT_EQ(changes, 1);
    ASSERT_FALSE(held.set_val(5, access_flags::skip_access_check));
    EXPECT_EQ(changes, 1) << "the same value changes nothing";
    EXPECT_EQ(held.get_val(access_flags::skip_access_check), 5);
}

TEST(integer_nodes, unparsable_value_is_logged_and_zero)
{
    log_capture log;
    auto document = load_nodes(integer("<Value>abc</Value>"));
    // The load still succeeds: the bad text is reported once, and the node stays usable with the
    // value 0.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Integer ('I'). Failed to parse or resolve 'Value' ('abc') xml element."});
    EXPECT_EQ(node<IInteger>(*document, "I").get_val(0), 0);
}

// P holds no value of its own. What it does not define comes from Target: Min 2, Inc 2 and the
// valid values. Its own Max of 6 replaces Target's 8 and also shortens the set to 2, 4, 6.
TEST(integer_nodes, pvalue_delegates_value_limits_and_access_mode)
{
    auto document = load_nodes(R"(
        <Integer Name="Target"><Value>6</Value><Min>2</Min><Max>8</Max><Inc>2</Inc>
          <ValidValueSet>2;4;6;8</ValidValueSet></Integer>
        <Integer Name="P"><pValue>Target</pValue><Max>6</Max></Integer>
        <Integer Name="ReadOnlyTarget"><Value>1</Value><ImposedAccessMode>RO</ImposedAccessMode></Integer>
        <Integer Name="Q"><pValue>ReadOnlyTarget</pValue></Integer>
        <Integer Name="Dangling"><pValue>Nope</pValue></Integer>)");
    auto& delegate = node<IInteger>(*document, "P");
    EXPECT_EQ(delegate.get_val(0), 6);
    EXPECT_EQ(delegate.get_min(0), 2);
    EXPECT_EQ(delegate.get_max(0), 6) << "its own Max wins";
    EXPECT_EQ(delegate.get_inc(0), 2);
    EXPECT_TRUE(delegate.has_valid_value_set());
    EXPECT_EQ(delegate.get_valid_value_set(0), (values{2, 4, 6}));
    // Target itself would accept 8. The refusal comes from P's narrower Max, so the check runs on
    // the node that is written to, before the value is passed on.
    EXPECT_EQ(delegate.set_val(8, 0), code(errors::not_in_valid_value_set));
    ASSERT_FALSE(delegate.set_val(4, 0));
    EXPECT_EQ(node<IInteger>(*document, "Target").get_val(0), 4);

    // Q declares no access mode, so the imposed RO of its target shows through and its writes are
    // refused.
    EXPECT_EQ(node<IInteger>(*document, "Q").get_access_mode(), Access_t::RO);
    EXPECT_EQ(node<IInteger>(*document, "Q").set_val(1, 0), code(errors::access_denied));

    // The pValue names a node that does not exist. The document loads nevertheless, and reading,
    // writing and asking for a limit each return not_implemented.
    auto& dangling = node<IInteger>(*document, "Dangling");
    EXPECT_EQ(dangling.get_val(0).error(), code(errors::not_implemented));
    EXPECT_EQ(dangling.set_val(1, 0), code(errors::not_implemented));
    EXPECT_EQ(dangling.get_min(0).error(), code(errors::not_implemented));
}

// Copy passes one write on to A, P and B. The pValue stands between the two pValueCopy elements,
// so the expected order shows that the position in the document counts, not the kind of link.
TEST(integer_nodes, pvalue_copy_writes_in_document_order_and_stops_at_a_refusal)
{
    auto document = load_nodes(R"(
        <Integer Name="A"><Value>0</Value><Min>-5</Min></Integer>
        <Integer Name="P"><Value>0</Value><Max>10</Max><pIsAvailable>Avail</pIsAvailable></Integer>
        <Integer Name="Avail"><Value>1</Value></Integer>
        <Integer Name="B"><Value>0</Value><Min>-3</Min><Max>20</Max></Integer>
        <Integer Name="Copy"><pValueCopy>A</pValueCopy><pValue>P</pValue><pValueCopy>B</pValueCopy></Integer>)");
    std::vector<std::string> order;
    // Each target appends its name when it changes, which records the order of the writes. The
    // value written must differ from the initial 0, since an unchanged value sends no
    // notification.
    for (const char* name : {"A", "P", "B"}) {
        node<IInteger>(*document, name).set_callback([&order](INode& changed) {
            order.emplace_back(changed.get_name());
        });
    }
    auto& copy = node<IInteger>(*document, "Copy");
    // A gives -5, B gives -3 and P sets no Min, so -3 is the lowest value that all targets accept.
    // In the same way P's 10 is below B's 20 for Max, and A sets none.
    EXPECT_EQ(copy.get_min(0), -3) << "the largest Min of the targets";
    EXPECT_EQ(copy.get_max(0), 10) << "the smallest Max of the targets";
    ASSERT_FALSE(copy.set_val(7, 0));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "P", "B"}));
    EXPECT_EQ(copy.get_val(0), 7);

    // P is not available: Copy cannot be read and takes no write, so that no
    // target is written before P refuses.
    ASSERT_FALSE(node<IInteger>(*document, "Avail").set_val(0, 0));
    // 9 lies within -3 to 10, so the limits do not refuse it; the error comes from P being
    // unavailable. A stands before P in the document and would already hold 9 if the check came
    // only when P's turn arrived.
    EXPECT_EQ(copy.set_val(9, 0), code(errors::node_not_available));
    EXPECT_EQ(node<IInteger>(*document, "A").get_val(0), 7);
    // P is still unavailable, so reading it for the comparison needs the access check skipped.
    EXPECT_EQ(node<IInteger>(*document, "P").get_val(access_flags::skip_access_check), 7);
    EXPECT_EQ(node<IInteger>(*document, "B").get_val(0), 7);
}

// E has entries for 1 and 2 only. Writing through P is checked against those entries, so 3 is
// refused with no_enum_entry, while 2 selects an entry and reads back as a number.
TEST(integer_nodes, pvalue_to_an_enumeration_needs_an_entry_of_that_value)
{
    auto document = load_nodes(R"(
        <Enumeration Name="E"><EnumEntry Name="One"><Value>1</Value></EnumEntry>
          <EnumEntry Name="Two"><Value>2</Value></EnumEntry><Value>1</Value></Enumeration>
        <Integer Name="P"><pValue>E</pValue></Integer>)");
    auto& delegate = node<IInteger>(*document, "P");
    EXPECT_EQ(delegate.set_val(3, 0), code(errors::no_enum_entry));
    ASSERT_FALSE(delegate.set_val(2, 0));
    EXPECT_EQ(delegate.get_val(0), 2);
}

} // namespace

namespace {

// Covers a loop of two Integers, a loop of two Floats and a node that is its own pValue and
// pValueCopy. The main requirement is that each call returns at all; the reads and writes must
// report an error, but the test does not fix which one.
TEST(integer_nodes, pvalue_cycles_fail_instead_of_recursing)
{
    log_capture log;
    auto document = load_nodes(R"(<Integer Name="A"><pValue>B</pValue></Integer>
        <Integer Name="B"><pValue>A</pValue></Integer>
        <Float Name="F"><pValue>G</pValue></Float><Float Name="G"><pValue>F</pValue></Float>
        <Integer Name="Copy"><pValue>Copy</pValue><pValueCopy>Copy</pValueCopy></Integer>)");
    auto& a = node<IInteger>(*document, "A");
    EXPECT_FALSE(a.get_val(0));
    EXPECT_FALSE(a.get_min(0));
    // This call returns a plain bool and has no way to report an error, so in a loop it answers
    // false. The next line asks for the set itself, which does fail.
    EXPECT_FALSE(a.has_valid_value_set());
    EXPECT_FALSE(a.get_valid_value_set(0));
    EXPECT_TRUE(a.set_val(1, 0));
    auto& f = node<IFloat>(*document, "F");
    EXPECT_FALSE(f.get_val(0));
    EXPECT_FALSE(f.has_valid_value_set());
    EXPECT_FALSE(f.get_valid_value_set(0));
    EXPECT_TRUE(f.set_val(1.0, 0));
    EXPECT_TRUE(node<IInteger>(*document, "Copy").set_val(1, 0));
    // The access mode cannot report an error either. Following the loop must end here too, and
    // with no restriction found on the way the result is RW.
    EXPECT_EQ(a.get_access_mode(), Access_t::RW);
}

} // namespace
