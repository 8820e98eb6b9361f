// The word a formula node's bit operators work on, through every formula
// node kind: SwissKnife and Converter formulas on 32-bit words, where a "0x"
// literal is its low 32 bits read as signed and a decimal literal or a
// computed value beyond the signed 32-bit range is refused; IntSwissKnife
// and IntConverter formulas on 64 bits. Each row is one formula over the
// variable X and the answers camera descriptions are written against, read
// through a knife's Formula, a converter's FormulaFrom, and written through a
// converter's FormulaTo down to its pValue.
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::load_nodes;
using genicam_test::node;

/// Nothing: the formula has no value there (a formula error).
using answer = std::optional<std::int64_t>;
constexpr answer refused = std::nullopt;

struct word_case {
    const char* name;
    const char* formula;
    std::int64_t x;
    answer on_32_bit_words; // SwissKnife, Converter
    answer on_64_bit_words; // IntSwissKnife, IntConverter
};

/// The formula as element text.
std::string escaped(std::string_view formula)
{
    std::string text;
    for (const char c : formula) {
        switch (c) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        default:
            text += c;
        }
    }
    return text;
}

/// One node of each formula kind over the row's formula; the converters
/// named *Write carry it in FormulaTo and write into a pValue of their own.
std::string formula_nodes(const word_case& row)
{
    const std::string variable = R"(<pVariable Name="X">Xv</pVariable>)";
    return fmt::format(
        R"(<Integer Name="Xv"><Value>{x}</Value></Integer>
        <Integer Name="Raw"><Value>0</Value></Integer>
        <Integer Name="RawOfWrite"><Value>0</Value></Integer>
        <Integer Name="RawOfIntWrite"><Value>0</Value></Integer>
        <SwissKnife Name="Knife">{v}<Formula>{f}</Formula></SwissKnife>
        <IntSwissKnife Name="IntKnife">{v}<Formula>{f}</Formula></IntSwissKnife>
        <Converter Name="Read">{v}<FormulaTo>TO</FormulaTo><FormulaFrom>{f}</FormulaFrom>
          <pValue>Raw</pValue></Converter>
        <IntConverter Name="IntRead">{v}<FormulaTo>TO</FormulaTo><FormulaFrom>{f}</FormulaFrom>
          <pValue>Raw</pValue></IntConverter>
        <Converter Name="Write">{v}<FormulaTo>{f}</FormulaTo><FormulaFrom>FROM</FormulaFrom>
          <pValue>RawOfWrite</pValue></Converter>
        <IntConverter Name="IntWrite">{v}<FormulaTo>{f}</FormulaTo><FormulaFrom>FROM</FormulaFrom>
          <pValue>RawOfIntWrite</pValue></IntConverter>)",
        fmt::arg("x", row.x), fmt::arg("v", variable), fmt::arg("f", escaped(row.formula)));
}

class formula_word_width : public ::testing::TestWithParam<word_case> {};

TEST_P(formula_word_width, answers_as_descriptions_expect_in_every_formula_kind)
{
    const auto& row = GetParam();
    auto document = load_nodes(formula_nodes(row));
    const auto failed = code(errors::formula_error);

    const auto knife = node<IFloat>(*document, "Knife").get_val(0);
    const auto read = node<IFloat>(*document, "Read").get_val(0);
    const auto write = node<IFloat>(*document, "Write").set_val(0.0, 0);
    if (row.on_32_bit_words) {
        const auto expected = static_cast<double>(*row.on_32_bit_words);
        EXPECT_EQ(knife, expected) << "SwissKnife";
        EXPECT_EQ(read, expected) << "Converter FormulaFrom";
        EXPECT_FALSE(write) << "Converter FormulaTo: " << write.message();
        EXPECT_EQ(node<IInteger>(*document, "RawOfWrite").get_val(0), *row.on_32_bit_words) << "Converter FormulaTo";
    } else {
        EXPECT_EQ(knife.error(), failed) << "SwissKnife";
        EXPECT_EQ(read.error(), failed) << "Converter FormulaFrom";
        EXPECT_EQ(write, failed) << "Converter FormulaTo";
        EXPECT_EQ(node<IInteger>(*document, "RawOfWrite").get_val(0), 0) << "a refused write writes nothing";
    }

    const auto int_knife = node<IInteger>(*document, "IntKnife").get_val(0);
    const auto int_read = node<IInteger>(*document, "IntRead").get_val(0);
    const auto int_write = node<IInteger>(*document, "IntWrite").set_val(0, 0);
    if (row.on_64_bit_words) {
        EXPECT_EQ(int_knife, *row.on_64_bit_words) << "IntSwissKnife";
        EXPECT_EQ(int_read, *row.on_64_bit_words) << "IntConverter FormulaFrom";
        EXPECT_FALSE(int_write) << "IntConverter FormulaTo: " << int_write.message();
        EXPECT_EQ(node<IInteger>(*document, "RawOfIntWrite").get_val(0), *row.on_64_bit_words)
            << "IntConverter FormulaTo";
    } else {
        EXPECT_EQ(int_knife.error(), failed) << "IntSwissKnife";
        EXPECT_EQ(int_read.error(), failed) << "IntConverter FormulaFrom";
        EXPECT_EQ(int_write, failed) << "IntConverter FormulaTo";
    }
}

INSTANTIATE_TEST_SUITE_P(
    formula_nodes, formula_word_width,
    ::testing::Values(
        // "0x" literals are their bits, cut to the 32-bit word.
        word_case{"hex_past_32_bits_keeps_its_low_word", "0x100000000|0", 0, 0, 0x100000000},
        word_case{"hex_of_33_bits_masked", "0x1FFFFFFFF&1", 0, 1, 1},
        word_case{"plain_hex_all_ones", "0xFFFFFFFF", 0, -1, 0xFFFFFFFF},
        word_case{"negated_hex_top_bit", "-0x80000000", 0, 2147483648, -2147483648},
        word_case{"negated_hex_top_bit_as_an_operand", "-0x80000000|0", 0, refused, -2147483648},
        word_case{"hex_top_bit_set", "0x80000000|1", 0, -2147483647, 0x80000001},
        word_case{"variable_masked_by_hex", "X&0xFFFF", -1, 0xFFFF, 0xFFFF},
        word_case{"variable_masked_by_all_ones", "X&0xFFFFFFFF", 2147483647, 2147483647, 2147483647},
        word_case{"sign_extension", "(X<<16)>>16", 40000, -25536, 40000},
        // Decimal literals and computed values are refused beyond the signed range.
        word_case{"decimal_past_signed_shifted", "3000000000>>1", 0, refused, 1500000000},
        word_case{"decimal_just_past_signed", "2147483648|0", 0, refused, 2147483648},
        word_case{"decimal_all_ones", "4294967295&1", 0, refused, 1},
        word_case{"computed_power_past_signed", "(2**31)|0", 0, refused, 2147483648},
        word_case{"variable_past_signed_masked", "X&0xFFFFFFFF", 4294967295, refused, 4294967295},
        word_case{"variable_below_signed", "X|0", -2147483649, refused, -2147483649},
        word_case{"decimal_at_the_bottom", "-2147483648|0", 0, -2147483648, -2147483648}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
