// Writes outside a value node's range, over every node kind that stores into
// a register: IntReg, MaskedIntReg and StructEntry by the width and sign of
// their field, IntConverter and Converter by the range FormulaFrom gives
// their pValue's range as the Slope says. A refused write answers
// 0x80000110, logs the failed range check and leaves the register as it was;
// a write within the range lands. Converters also check their own access.
#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

using memory_bytes = std::array<std::uint8_t, 8>;

// Neighbouring bytes differ and none is 0x00 or 0xFF, so a stray write shows in the comparison.
// The first byte, 0x5A, has bit 0 clear and the low nibble 1010, which the expected results below
// build on.
constexpr memory_bytes pattern{0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5};

// A register N over the first bytes of the memory. Its length and sign alone set its range: one
// signed byte takes -128 to 127.
std::string int_reg(int length, std::string_view sign)
{
    return fmt::format(R"(<IntReg Name="N"><Address>0</Address><Length>{}</Length><AccessMode>RW</AccessMode>
                          <pPort>Device</pPort><Sign>{}</Sign></IntReg>)",
                       length, sign);
}

// The bits argument is ready-made XML, either a Bit element or an LSB and MSB pair, and is pasted
// in unchanged.
std::string masked(std::string_view name, int length, std::string_view bits, std::string_view sign)
{
    return fmt::format(R"(<MaskedIntReg Name="{}"><Address>0</Address><Length>{}</Length><AccessMode>RW</AccessMode>
                          <pPort>Device</pPort>{}<Sign>{}</Sign></MaskedIntReg>)",
                       name, length, bits, sign);
}

// N is the entry, not the enclosing StructReg, so a test that looks up N writes just the field and
// has to leave the other bits of the register alone.
std::string struct_entry(int length, std::string_view bits, std::string_view sign)
{
    return fmt::format(R"(<StructReg Comment="S"><Address>0</Address><Length>{}</Length><AccessMode>RW</AccessMode>
                          <pPort>Device</pPort><StructEntry Name="N">{}<Sign>{}</Sign></StructEntry></StructReg>)",
                       length, bits, sign);
}

/// A converter N over the MaskedIntReg Raw (one byte at 0).
std::string converter(std::string_view element, std::string_view raw_bits, std::string_view to,
                      std::string_view from, std::string_view slope)
{
    // Raw is unsigned, so its range starts at 0 and the formulas alone decide which end of it
    // becomes the converter's minimum. An empty slope leaves the Slope element out, and the node
    // then has to find the direction itself.
    return masked("Raw", 1, raw_bits, "Unsigned") +
           fmt::format(R"(<{0} Name="N"><pValue>Raw</pValue><FormulaTo>{1}</FormulaTo><FormulaFrom>{2}</FormulaFrom>
                          {3}</{0}>)",
                       element, to, from, slope.empty() ? "" : fmt::format("<Slope>{}</Slope>", slope));
}

// One write to the node N. The type held in value also selects the interface: an int64_t goes
// through IInteger and a double through IFloat, so integers must be spelled std::int64_t{...}.
struct range_case {
    const char* name;
    std::string nodes;
    std::variant<std::int64_t, double> value;
    /// The whole memory after the write; the pattern when the write is refused.
    memory_bytes after;
};

// The expected memory doubles as the expected verdict. An accepted row must therefore change at
// least one byte, or it would be taken for a refused one.
bool refused(const range_case& row)
{
    return row.after == pattern;
}

class range_checked_writes : public ::testing::TestWithParam<range_case> {};

// The memory is compared in both outcomes: a refused write must leave all 8 bytes alone, and an
// accepted one must change just the bits of its field.
TEST_P(range_checked_writes, refuse_values_outside_the_range_and_keep_the_register)
{
    const auto& row = GetParam();
    auto document = load_nodes(row.nodes);
    memory_bytes memory = pattern;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    // Created after loading and binding, so the single line expected of a refused write is the
    // range check's own.
    const log_capture log;
    const std::error_code answer =
        std::holds_alternative<std::int64_t>(row.value)
            ? node<IInteger>(*document, "N").set_val(std::get<std::int64_t>(row.value), 0)
            : node<IFloat>(*document, "N").set_val(std::get<double>(row.value), 0);
    // Checked before the answer, so that a write that was refused but still reached the register
    // shows up as well.
    EXPECT_EQ(memory, row.after);
    if (refused(row)) {
        EXPECT_EQ(answer, code(errors::out_of_range));
        ASSERT_EQ(log.lines().size(), 1U);
        // The text is searched and not compared whole, because the start of the message differs
        // between node kinds and its end carries the value.
        EXPECT_NE(log.messages()[0].find("('N'). Failed range check for parameter value="), std::string::npos)
            << log.messages()[0];
    } else {
        EXPECT_FALSE(answer) << answer.message();
    }
}

// The largest value IInteger can pass. An unsigned 8-byte register takes it and stores 0x7F in the
// top byte, while any negative value is refused.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
// The range is 0 to 1. Writing 1 sets bit 0 and turns 0x5A into 0x5B; 3, 1000 and -5 are refused
// and not cut down to their lowest bit.
const std::string one_bit = "<Bit>0</Bit>";
// A signed field takes -8 to 7, and -8 is 1000 in binary, which turns 0x5A into 0x58. As the
// unsigned Raw of a converter it holds 0 to 15.
const std::string low_nibble = "<LSB>0</LSB><MSB>3</MSB>";
// Raw then holds 0 to 255, so FROM / 2 gives the converter a range of 0 to 127.5, 100 - FROM gives
// -155 to 100, and -FROM gives -255 to 0.
const std::string whole_byte = "<LSB>0</LSB><MSB>7</MSB>";

// Accepted rows sit mostly on a limit and refused ones often just past it. For the decreasing
// IntConverter, 10 - FROM over 0 to 15 gives 10 down to -5, so the ends have to be swapped: -5 is
// the minimum and stores 15, hence 0x5F, while -6 and 11 are refused. Without a Slope, -FROM must
// still be recognised as falling, with the range -15 to 0. For the doubles, 127.5 is stored as
// 255, and 127.75 is already too large.
INSTANTIATE_TEST_SUITE_P(
    node_kinds, range_checked_writes,
    ::testing::Values(
        // IntReg: the register's width and sign.
        range_case{"int_reg_unsigned_byte_max", int_reg(1, "Unsigned"), std::int64_t{255},
                   {0xFF, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"int_reg_unsigned_byte_above", int_reg(1, "Unsigned"), std::int64_t{256}, pattern},
        range_case{"int_reg_unsigned_byte_negative", int_reg(1, "Unsigned"), std::int64_t{-1}, pattern},
        range_case{"int_reg_signed_byte_min", int_reg(1, "Signed"), std::int64_t{-128},
                   {0x80, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"int_reg_signed_byte_above", int_reg(1, "Signed"), std::int64_t{128}, pattern},
        range_case{"int_reg_unsigned_wide_negative", int_reg(8, "Unsigned"), std::int64_t{-5}, pattern},
        range_case{"int_reg_unsigned_wide_max", int_reg(8, "Unsigned"), int64_max,
                   {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        range_case{"int_reg_signed_wide_negative", int_reg(8, "Signed"), std::int64_t{-5},
                   {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // MaskedIntReg: the field's width and sign.
        range_case{"masked_one_bit", masked("N", 4, one_bit, "Unsigned"), std::int64_t{1},
                   {0x5B, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"masked_one_bit_three", masked("N", 4, one_bit, "Unsigned"), std::int64_t{3}, pattern},
        range_case{"masked_signed_nibble_min", masked("N", 4, low_nibble, "Signed"), std::int64_t{-8},
                   {0x58, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"masked_signed_nibble_above", masked("N", 4, low_nibble, "Signed"), std::int64_t{8}, pattern},
        range_case{"masked_unsigned_wide_negative", masked("N", 8, "<LSB>0</LSB><MSB>63</MSB>", "Unsigned"),
                   std::int64_t{-5}, pattern},
        // StructEntry: the field's width and sign, as a MaskedIntReg.
        range_case{"struct_one_bit", struct_entry(4, one_bit, "Unsigned"), std::int64_t{1},
                   {0x5B, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"struct_one_bit_three", struct_entry(4, one_bit, "Unsigned"), std::int64_t{3}, pattern},
        range_case{"struct_one_bit_thousand", struct_entry(4, one_bit, "Unsigned"), std::int64_t{1000}, pattern},
        range_case{"struct_one_bit_negative", struct_entry(4, one_bit, "Unsigned"), std::int64_t{-5}, pattern},
        range_case{"struct_high_word_max", struct_entry(8, "<LSB>32</LSB><MSB>63</MSB>", "Unsigned"),
                   std::int64_t{0xFFFFFFFF}, {0x5A, 0xA5, 0x5A, 0xA5, 0xFF, 0xFF, 0xFF, 0xFF}},
        range_case{"struct_high_word_negative", struct_entry(8, "<LSB>32</LSB><MSB>63</MSB>", "Unsigned"),
                   std::int64_t{-5}, pattern},
        range_case{"struct_high_word_above", struct_entry(8, "<LSB>32</LSB><MSB>63</MSB>", "Unsigned"),
                   std::int64_t{0x100000000}, pattern},
        range_case{"struct_signed_nibble_min", struct_entry(4, low_nibble, "Signed"), std::int64_t{-8},
                   {0x58, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"struct_signed_nibble_above", struct_entry(4, low_nibble, "Signed"), std::int64_t{8}, pattern},
        // IntConverter: FormulaFrom over the pValue's range, by Slope.
        range_case{"int_converter_increasing", converter("IntConverter", one_bit, "TO", "FROM", "Increasing"),
                   std::int64_t{1}, {0x5B, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"int_converter_increasing_three", converter("IntConverter", one_bit, "TO", "FROM", "Increasing"),
                   std::int64_t{3}, pattern},
        range_case{"int_converter_increasing_thousand",
                   converter("IntConverter", one_bit, "TO", "FROM", "Increasing"), std::int64_t{1000}, pattern},
        range_case{"int_converter_increasing_negative",
                   converter("IntConverter", one_bit, "TO", "FROM", "Increasing"), std::int64_t{-5}, pattern},
        range_case{"int_converter_decreasing_min",
                   converter("IntConverter", low_nibble, "10 - TO", "10 - FROM", "Decreasing"), std::int64_t{-5},
                   {0x5F, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"int_converter_decreasing_below",
                   converter("IntConverter", low_nibble, "10 - TO", "10 - FROM", "Decreasing"), std::int64_t{-6},
                   pattern},
        range_case{"int_converter_decreasing_above",
                   converter("IntConverter", low_nibble, "10 - TO", "10 - FROM", "Decreasing"), std::int64_t{11},
                   pattern},
        range_case{"int_converter_automatic_min", converter("IntConverter", low_nibble, "-TO", "-FROM", ""),
                   std::int64_t{-15}, {0x5F, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"int_converter_automatic_above", converter("IntConverter", low_nibble, "-TO", "-FROM", ""),
                   std::int64_t{1}, pattern},
        // Converter: the same with doubles.
        range_case{"converter_increasing_max", converter("Converter", whole_byte, "TO * 2", "FROM / 2", "Increasing"),
                   127.5, {0xFF, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"converter_increasing_above",
                   converter("Converter", whole_byte, "TO * 2", "FROM / 2", "Increasing"), 127.75, pattern},
        range_case{"converter_increasing_negative",
                   converter("Converter", whole_byte, "TO * 2", "FROM / 2", "Increasing"), -0.5, pattern},
        range_case{"converter_decreasing_max",
                   converter("Converter", whole_byte, "100 - TO", "100 - FROM", "Decreasing"), 100.0,
                   {0x00, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"converter_decreasing_above",
                   converter("Converter", whole_byte, "100 - TO", "100 - FROM", "Decreasing"), 100.5, pattern},
        range_case{"converter_decreasing_below",
                   converter("Converter", whole_byte, "100 - TO", "100 - FROM", "Decreasing"), -155.5, pattern},
        range_case{"converter_automatic_min", converter("Converter", whole_byte, "-TO", "-FROM", ""), -255.0,
                   {0xFF, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}},
        range_case{"converter_automatic_above", converter("Converter", whole_byte, "-TO", "-FROM", ""), 0.5,
                   pattern}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The same 3 that the plain write refuses is accepted with skip_value_check. Its lowest bit is 1,
// which sets bit 0 of the one-bit field and gives 0x5B. The flag takes away the refusal, not the
// field's width.
TEST(range_checked_writes, the_skip_flag_writes_the_low_bits_of_a_field)
{
    auto document = load_nodes(struct_entry(4, one_bit, "Unsigned"));
    memory_bytes memory = pattern;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    ASSERT_FALSE(node<IInteger>(*document, "N").set_val(3, access_flags::skip_value_check));
    EXPECT_EQ(memory[0], 0x5B);
}

// The state is XML placed inside the converter element. An expected value of 0 stands for success;
// any other is the error that the write must answer.
struct converter_access_case {
    const char* name;
    const char* state;
    error_value expected;
};

class converter_access : public ::testing::TestWithParam<converter_access_case> {};

// The pValue is writable: only the converter's own state may refuse.
TEST_P(converter_access, is_checked_before_the_pvalue_is_written)
{
    const auto& row = GetParam();
    // Both converter kinds run through the same states, each in a fresh document, so a write in
    // the first pass can't affect the second.
    for (const char* element : {"IntConverter", "Converter"}) {
        auto document = load_nodes(fmt::format(R"(<Integer Name="Zero"><Value>0</Value></Integer>
            <Integer Name="One"><Value>1</Value></Integer>
            <Integer Name="Raw"><Value>5</Value></Integer>
            <{0} Name="N"><pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>{1}</{0}>)",
                                               element, row.state));
        // Converter is written as a float and IntConverter as an integer. Both formulas pass the
        // value through unchanged, so 6 should reach Raw as 6.
        const std::error_code answer = std::string_view(element) == "Converter"
                                           ? node<IFloat>(*document, "N").set_val(6.0, 0)
                                           : node<IInteger>(*document, "N").set_val(6, 0);
        // Comparing error codes compares the category as well as the number, so success is checked
        // against a default std::error_code and not against a code made from 0.
        EXPECT_EQ(answer, row.expected == 0 ? std::error_code{} : code(row.expected)) << element;
        // Raw starts at 5, so a 5 after a refusal proves that the write stopped at the converter
        // and never reached the pValue.
        EXPECT_EQ(node<IInteger>(*document, "Raw").get_val(0), row.expected == 0 ? 6 : 5) << element;
    }
}

// The first two rows must succeed: one has no access elements, the other has links whose values
// permit the write, so the mere presence of a link is no reason to refuse. Each remaining row sets
// one obstacle alone and expects its own error; a locked node and one imposed as read-only are
// told apart.
INSTANTIATE_TEST_SUITE_P(
    converters, converter_access,
    ::testing::Values(converter_access_case{"writable", "", 0},
                      converter_access_case{"available_and_unlocked",
                                            "<pIsAvailable>One</pIsAvailable><pIsLocked>Zero</pIsLocked>", 0},
                      converter_access_case{"not_implemented", "<pIsImplemented>Zero</pIsImplemented>",
                                            errors::node_not_implemented},
                      converter_access_case{"not_available", "<pIsAvailable>Zero</pIsAvailable>",
                                            errors::node_not_available},
                      converter_access_case{"locked", "<pIsLocked>One</pIsLocked>", errors::node_locked},
                      converter_access_case{"read_only", "<ImposedAccessMode>RO</ImposedAccessMode>",
                                            errors::access_denied}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
