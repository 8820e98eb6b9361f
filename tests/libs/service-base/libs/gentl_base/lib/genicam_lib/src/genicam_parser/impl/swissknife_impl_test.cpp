// SwissKnife and IntSwissKnife nodes: read-only computed values with the
// whole number range, what a missing or broken Formula leaves, and an
// IntSwissKnife used as part of a register's address.
#include "genicam_parser/impl/swissknife_impl.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;
using ::testing::Contains;

// The limits are those of the type, not of the formula, although this one can only give 42. A
// write is answered with not_implemented instead of access_denied, even though the access mode
// reads RO.
TEST(swissknife, integer_knife_is_read_only_over_the_whole_range)
{
    auto document = load_nodes(R"(<IntSwissKnife Name="K"><Formula>6 * 7</Formula></IntSwissKnife>)");
    auto& knife = node<IInteger>(*document, "K");
    EXPECT_EQ(knife.get_val(0), 42);
    EXPECT_EQ(knife.get_min(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(knife.get_max(0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(knife.get_inc(0), 1);
    EXPECT_EQ(knife.set_val(1, 0), code(errors::not_implemented));
    EXPECT_EQ(knife.get_access_mode(), Access_t::RO);
    EXPECT_FALSE(knife.has_valid_value_set());
    EXPECT_EQ(knife.get_valid_value_set(0).error(), code(errors::not_implemented));
}

// Unlike an integer knife, which reports an increment of 1, a float knife answers the query with
// an error. The value 0.25 is exact in binary, so a plain equality check is enough.
TEST(swissknife, float_knife_has_no_increment)
{
    auto document = load_nodes(R"(<SwissKnife Name="K"><Formula>1 / 4.0</Formula><Unit>dB</Unit></SwissKnife>)");
    auto& knife = node<IFloat>(*document, "K");
    EXPECT_EQ(knife.get_val(0), 0.25);
    // The lower limit is lowest(), because min() of a double is the smallest positive normal
    // number and not the most negative one.
    EXPECT_EQ(knife.get_min(0), std::numeric_limits<double>::lowest());
    EXPECT_EQ(knife.get_max(0), std::numeric_limits<double>::max());
    EXPECT_EQ(knife.get_inc(0).error(), code(errors::not_implemented));
    EXPECT_EQ(knife.set_val(1.0, 0), code(errors::not_implemented));
    EXPECT_EQ(knife.get_access_mode(), Access_t::RO);
    EXPECT_EQ(knife.get_unit(), "dB");
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3, where truncation or rounding to
// even would give 2 and -2. The 2.0 makes the division a floating-point one. The square root of -1
// is not a number and has no integer to round to, so the read fails.
TEST(swissknife, an_integer_knife_rounds_a_double_result)
{
    auto document = load_nodes(R"(<IntSwissKnife Name="Up"><Formula>5 / 2.0</Formula></IntSwissKnife>
        <IntSwissKnife Name="Down"><Formula>-5 / 2.0</Formula></IntSwissKnife>
        <IntSwissKnife Name="NotANumber"><Formula>SQRT(-1.0)</Formula></IntSwissKnife>)");
    EXPECT_EQ(node<IInteger>(*document, "Up").get_val(0), 3);
    EXPECT_EQ(node<IInteger>(*document, "Down").get_val(0), -3);
    EXPECT_EQ(node<IInteger>(*document, "NotANumber").get_val(0).error(), code(errors::formula_error));
}

TEST(swissknife, a_contradicting_imposed_access_mode_is_logged)
{
    // The capture has to exist before the document is loaded, since loading alone produces the
    // message.
    const log_capture log;
    auto document = load_nodes(R"(<IntSwissKnife Name="K"><ImposedAccessMode>RW</ImposedAccessMode>
        <Formula>1</Formula></IntSwissKnife>)");
    EXPECT_THAT(log.messages(),
                Contains("IntSwissKnife ('K'). Tried to change access mode from ImposedAccessMode of 'RW' to 'RO'."));
}

// The children are everything inside the SwissKnife element, and the message is the full logged
// text, including the node's type and name.
struct broken_knife_case {
    const char* name;
    const char* children;
    const char* message;
};

class broken_knives : public ::testing::TestWithParam<broken_knife_case> {};

// The node still exists and can be found after a bad formula; it is the read that fails. The error
// is not_implemented, which differs from the formula_error given when a valid formula yields an
// unusable result.
TEST_P(broken_knives, are_logged_and_answer_not_implemented)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(fmt::format(R"(<SwissKnife Name="K">{}</SwissKnife>)", row.children));
    EXPECT_EQ(node<IFloat>(*document, "K").get_val(0).error(), code(errors::not_implemented));
    EXPECT_THAT(log.messages(), Contains(row.message));
}

// A formula of blanks counts as missing. TO has no built-in meaning in a SwissKnife, so without a
// pVariable of that name it is an unknown name and evaluation fails.
INSTANTIATE_TEST_SUITE_P(
    swissknife, broken_knives,
    ::testing::Values(broken_knife_case{"no_formula", "", "SwissKnife ('K'). Failed due to missing Formula member."},
                      broken_knife_case{"empty_formula", "<Formula>  </Formula>",
                                  "SwissKnife ('K'). Failed due to missing Formula member."},
                      broken_knife_case{"argument_names_are_ordinary", "<Formula>TO + 1</Formula>",
                                  "SwissKnife ('K'). failed to evaluate 'TO + 1'."},
                      broken_knife_case{"unbalanced", "<Formula>(1 + 2</Formula>",
                                  "SwissKnife ('K'). failed to evaluate '(1 + 2'."}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// An embedded knife is one term of the address; it is no pAddress.
TEST(swissknife, an_embedded_knife_addresses_a_register)
{
    // With Bank at 2 the knife gives 2 * 4 = 8, so R reads bytes 8 and 9, and 0x34, 0x12 in
    // little-endian order make 0x1234. With Bank at 3 the address moves to 12, where 0x07 and the
    // zero after it give 7. NoCache matters because the test changes the memory directly, without
    // the node being told.
    auto document = load_nodes(R"(<Integer Name="Bank"><Value>2</Value></Integer>
        <IntReg Name="R">
          <IntSwissKnife Name="Base"><pVariable Name="B">Bank</pVariable><Formula>B * 4</Formula></IntSwissKnife>
          <Length>2</Length><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>)");
    std::array<std::uint8_t, 16> memory{};
    memory[8] = 0x34;
    memory[9] = 0x12;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    EXPECT_EQ(node<IInteger>(*document, "R").get_val(0), 0x1234);
    ASSERT_FALSE(node<IInteger>(*document, "Bank").set_val(3, 0));
    memory[12] = 0x07;
    EXPECT_EQ(node<IInteger>(*document, "R").get_val(0), 7);
}

} // namespace
