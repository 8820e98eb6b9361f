// Converter and IntConverter nodes over real register and value nodes:
// reading through FormulaFrom, writing through FormulaTo down to the register
// bytes, the range by Slope, the increment, valid values, and what a missing
// pValue or formula leaves.
#include "genicam_parser/impl/converter_impl.h"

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
#include <string>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;
using ::testing::Contains;

constexpr std::int64_t int_lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int_highest = std::numeric_limits<std::int64_t>::max();
// For a double, lowest() is the most negative finite value, whereas min() would be the smallest
// positive normal one.
constexpr double float_lowest = std::numeric_limits<double>::lowest();
constexpr double float_highest = std::numeric_limits<double>::max();

// Builds one converter element. The children are inserted as raw XML, so the caller must escape
// characters such as "&" and "<" in formulas.
std::string converter(std::string_view element, std::string_view name, std::string_view children)
{
    return fmt::format(R"(<{0} Name="{1}">{2}</{0}>)", element, name, children);
}

// Follows one value both ways. Writing 1.5 runs TO*10 and stores 15 in the register, and reading
// runs FROM/10 on that 15 and gives 1.5 again.
TEST(converter, writes_through_formula_to_into_the_register_and_reads_back)
{
    // NoCache makes the reads below come from the bound memory instead of a remembered value.
    auto document = load_nodes(R"(<IntReg Name="ExposureRaw"><Address>4</Address><Length>4</Length>
          <AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>)" +
                               converter("Converter", "ExposureTime",
                                         "<pValue>ExposureRaw</pValue><FormulaTo>TO*10</FormulaTo>"
                                         "<FormulaFrom>FROM/10</FormulaFrom>"));
    // The register takes bytes 4 to 7 of this buffer, so the value written must turn up at index 4
    // and not at the start.
    std::array<std::byte, 12> memory{};
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(memory, 0));
    auto& exposure = node<IFloat>(*document, "ExposureTime");

    ASSERT_FALSE(exposure.set_val(1.5, 0));
    EXPECT_EQ(node<IInteger>(*document, "ExposureRaw").get_val(0), 15);
    EXPECT_EQ(std::to_integer<int>(memory[4]), 15);
    EXPECT_EQ(exposure.get_val(0), 1.5);
    EXPECT_EQ(exposure.get_access_mode(), Access_t::RW) << "the pValue's access mode";
}

// A raw value and a FormulaFrom, with the integer that the converter must read from them.
struct int_read_case {
    const char* name;
    std::int64_t raw;
    const char* formula_from;
    std::int64_t expected;
};

class int_converter_reads : public ::testing::TestWithParam<int_read_case> {};

// The formula is evaluated first and only its result is rounded. With 5 as the raw value FROM/2 is
// an integer division and gives 2, while FROM/2.0 gives 2.5, which is rounded to 3; with -5 it
// gives -2.5 and so -3.
TEST_P(int_converter_reads, round_a_double_result_half_away_from_zero)
{
    const auto& row = GetParam();
    auto document = load_nodes(fmt::format(R"(<Integer Name="Raw"><Value>{}</Value></Integer>)", row.raw) +
                               converter("IntConverter", "C",
                                         fmt::format("<pValue>Raw</pValue><FormulaTo>TO</FormulaTo>"
                                                     "<FormulaFrom>{}</FormulaFrom>",
                                                     row.formula_from)));
    EXPECT_EQ(node<IInteger>(*document, "C").get_val(0), row.expected);
}

// The last row uses TO inside FormulaFrom. Either name stands for the argument there, so TO+1 with
// 5 gives 6.
INSTANTIATE_TEST_SUITE_P(
    converter, int_converter_reads,
    ::testing::Values(int_read_case{"integer_quotient", 5, "FROM/2", 2},
                      int_read_case{"double_quotient_rounds_up", 5, "FROM/2.0", 3},
                      int_read_case{"negative_rounds_away_from_zero", -5, "FROM/2.0", -3},
                      int_read_case{"to_names_the_argument_too", 5, "TO+1", 6}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The value 1e300 is far beyond 64 bits. Reading it through an IntConverter must report an error
// and not some clipped or wrapped number.
TEST(converter, a_result_without_integer_reading_is_a_formula_error)
{
    auto document = load_nodes(R"(<Float Name="Raw"><Value>1e300</Value></Float>)" +
                               converter("IntConverter", "C",
                                         "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo>"
                                         "<FormulaFrom>FROM*1.0</FormulaFrom>"));
    EXPECT_EQ(node<IInteger>(*document, "C").get_val(0).error(), code(errors::formula_error));
}

// One slope and formula, with the limits expected for a pValue that ranges over 0 to 10. The
// limits are doubles so that the same row type serves both kinds of converter.
struct range_case {
    const char* name;
    const char* element;
    // The whole Slope element, or an empty string to leave it out.
    const char* slope;
    const char* formula_from;
    double min;
    double max;
};

class converter_ranges : public ::testing::TestWithParam<range_case> {};

// The pValue ranges over 0..10.
TEST_P(converter_ranges, follow_the_slope)
{
    const auto& row = GetParam();
    auto document = load_nodes(R"(<Integer Name="Raw"><Value>4</Value><Min>0</Min><Max>10</Max></Integer>)" +
                               converter(row.element, "C",
                                         fmt::format("<pValue>Raw</pValue>{}<FormulaTo>TO</FormulaTo>"
                                                     "<FormulaFrom>{}</FormulaFrom>",
                                                     row.slope, row.formula_from)));
    // The two elements are reached through different interfaces, so the row's element name decides
    // which one to ask for.
    if (std::string(row.element) == "IntConverter") {
        auto& integer = node<IInteger>(*document, "C");
        // Every integer compared here is exact as a double.
        EXPECT_EQ(static_cast<double>(integer.get_min(0).value()), row.min);
        EXPECT_EQ(static_cast<double>(integer.get_max(0).value()), row.max);
        // None of these elements declares IsLinear, and an IntConverter then still reports a step
        // of 1, where a Converter reports an error.
        EXPECT_EQ(integer.get_inc(0), 1);
    } else {
        auto& floating = node<IFloat>(*document, "C");
        EXPECT_EQ(floating.get_min(0), row.min);
        EXPECT_EQ(floating.get_max(0), row.max);
    }
}

INSTANTIATE_TEST_SUITE_P(
    converter, converter_ranges,
    ::testing::Values(
        range_case{"increasing", "IntConverter", "<Slope>Increasing</Slope>", "FROM*2", 0, 20},
        range_case{"increasing_taken_at_its_word", "IntConverter", "<Slope>Increasing</Slope>", "-FROM", 0, -10},
        range_case{"decreasing", "IntConverter", "<Slope>Decreasing</Slope>", "-FROM", -10, 0},
        range_case{"automatic_orders_both_ends", "IntConverter", "<Slope>Automatic</Slope>", "-FROM", -10, 0},
        range_case{"missing_slope_is_automatic", "IntConverter", "", "100-FROM", 90, 100},
        range_case{"unknown_slope_is_automatic", "Converter", "<Slope>Down</Slope>", "-FROM/4", -2.5, 0},
        range_case{"automatic_rounds_an_integer_converter", "IntConverter", "", "FROM/4.0", 0, 3},
        range_case{"varying_is_the_whole_integer_range", "IntConverter", "<Slope>Varying</Slope>", "FROM",
                   static_cast<double>(int_lowest), static_cast<double>(int_highest)},
        range_case{"varying_is_the_whole_float_range", "Converter", "<Slope>Varying</Slope>", "FROM", float_lowest,
                   float_highest},
        range_case{"float_increasing", "Converter", "<Slope>Increasing</Slope>", "FROM/10", 0.0, 1.0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The port is never bound, so the register cannot be read. The port's own error must come through
// from the value and both limits, and not be replaced by a formula error or a default range.
// Writing fails with it too.
TEST(converter, range_and_value_fail_when_the_pvalue_cannot_be_read)
{
    auto document = load_nodes(R"(<IntReg Name="Raw"><Address>0</Address><Length>2</Length>
                                  <pPort>Device</pPort></IntReg>)" +
                               converter("Converter", "C",
                                         "<pValue>Raw</pValue><Slope>Increasing</Slope><FormulaTo>TO</FormulaTo>"
                                         "<FormulaFrom>FROM</FormulaFrom>"));
    auto& value = node<IFloat>(*document, "C");
    EXPECT_EQ(value.get_val(0).error(), code(errors::port_not_bound));
    EXPECT_EQ(value.get_min(0).error(), code(errors::port_not_bound));
    EXPECT_EQ(value.get_max(0).error(), code(errors::port_not_bound));
    EXPECT_EQ(value.set_val(1.0, 0), code(errors::port_not_bound));
}

// Both converters stand over the same Raw, whose step is 2. Only the one with IsLinear set to Yes
// passes a step on, 2*10 = 20; on a curve the distance between neighbouring values need not be
// constant, so the other reports that it has none.
TEST(converter, increment_is_the_pvalues_converted_only_when_linear)
{
    auto document = load_nodes(R"(<Integer Name="Raw"><Value>4</Value><Inc>2</Inc></Integer>)" +
                               converter("Converter", "Linear",
                                         "<pValue>Raw</pValue><IsLinear>Yes</IsLinear><FormulaTo>TO/10</FormulaTo>"
                                         "<FormulaFrom>FROM*10</FormulaFrom>") +
                               converter("Converter", "Curved",
                                         "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo>"
                                         "<FormulaFrom>FROM</FormulaFrom>"));
    EXPECT_EQ(node<IFloat>(*document, "Linear").get_inc(0), 20.0) << "one raw step of 2, through FormulaFrom";
    EXPECT_EQ(node<IFloat>(*document, "Curved").get_inc(0).error(), code(errors::not_implemented));
}

// The formulas use the names the other way round, FROM in FormulaTo and TO in FormulaFrom, and
// must work all the same because either name stands for the argument.
TEST(converter, linear_increment_of_a_unit_conversion_and_an_integer_above_it)
{
    // A byte count shown in MiB: one raw step is 2^-20; an Integer over a
    // converter without an increment steps by 1.
    auto document = load_nodes(R"(<Integer Name="Bytes"><Value>1048576</Value><Inc>1</Inc></Integer>
                                  <Integer Name="Whole"><pValue>Curved</pValue></Integer>)" +
                               converter("Converter", "Mebibytes",
                                         "<pValue>Bytes</pValue><IsLinear>Yes</IsLinear>"
                                         "<FormulaTo>FROM*(1024*1024)</FormulaTo><FormulaFrom>TO/(1024*1024)</FormulaFrom>") +
                               converter("Converter", "Curved",
                                         "<pValue>Bytes</pValue><FormulaTo>FROM</FormulaTo>"
                                         "<FormulaFrom>TO</FormulaFrom>"));
    EXPECT_DOUBLE_EQ(*node<IFloat>(*document, "Mebibytes").get_inc(0), 1.0 / 1048576.0);
    // Raw holds 1048576 bytes, which is exactly one MiB, so the result can be compared without a
    // tolerance.
    EXPECT_EQ(node<IFloat>(*document, "Mebibytes").get_val(0), 1.0);
    EXPECT_EQ(node<IInteger>(*document, "Whole").get_inc(0), 1);
}

// Each member of the set goes through FormulaFrom by itself and keeps its place. Halving 1, 2 and
// 4 gives 0.5, 1 and 2, rounded to 1, 1 and 2, so duplicates are kept; negating them leaves the
// list descending.
TEST(converter, valid_values_are_the_pvalues_converted_in_order)
{
    auto document = load_nodes(
        R"(<Integer Name="Raw"><Value>4</Value><ValidValueSet>1;2;4</ValidValueSet></Integer>
           <Integer Name="Plain"><Value>4</Value></Integer>)" +
        converter("Converter", "Scaled",
                  "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM/8</FormulaFrom>") +
        converter("IntConverter", "Halved",
                  "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM/2.0</FormulaFrom>") +
        converter("IntConverter", "Negated",
                  "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>-FROM</FormulaFrom>") +
        converter("IntConverter", "NoSet",
                  "<pValue>Plain</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>"));
    auto& scaled = node<IFloat>(*document, "Scaled");
    ASSERT_TRUE(scaled.has_valid_value_set());
    EXPECT_EQ(scaled.get_valid_value_set(0), (std::vector<double>{0.125, 0.25, 0.5}));
    EXPECT_EQ(node<IInteger>(*document, "Halved").get_valid_value_set(0), (std::vector<std::int64_t>{1, 1, 2}));
    EXPECT_EQ(node<IInteger>(*document, "Negated").get_valid_value_set(0), (std::vector<std::int64_t>{-1, -2, -4}))
        << "not sorted again";
    // Its pValue has no set, so there is nothing to convert: the query says so, and asking for the
    // set anyway gives an error instead of an empty list.
    auto& no_set = node<IInteger>(*document, "NoSet");
    EXPECT_FALSE(no_set.has_valid_value_set());
    EXPECT_EQ(no_set.get_valid_value_set(0).error(), code(errors::not_implemented));
}

// A converter with one defect, the message it must log and whether it can still be read.
struct broken_converter_case {
    const char* name;
    const char* children;
    // The complete text of the message, including the element and node name, because it is
    // compared as a whole.
    const char* message;
    // True when the defect is confined to the writing direction, so that reading still works.
    bool readable;
};

class broken_converters : public ::testing::TestWithParam<broken_converter_case> {};

// A defect does not stop the document from loading. The node is there and answers its calls with
// an error, and writing fails in every row, since each defect touches something that writing needs
// or disables the whole converter.
TEST_P(broken_converters, log_once_and_answer_not_implemented)
{
    const auto& row = GetParam();
    // Created before the document so that it catches what is logged during loading and during the
    // calls below.
    const log_capture log;
    auto document = load_nodes(R"(<Integer Name="Raw"><Value>4</Value></Integer>)" +
                               converter("Converter", "C", row.children));
    auto& value = node<IFloat>(*document, "C");
    if (row.readable) {
        // FormulaFrom is plain FROM in the readable row, so the raw 4 comes back unchanged.
        EXPECT_EQ(value.get_val(0), 4.0);
    } else {
        EXPECT_EQ(value.get_val(0).error(), code(errors::not_implemented));
        EXPECT_EQ(value.get_min(0).error(), code(errors::not_implemented));
    }
    EXPECT_EQ(value.set_val(2.0, 0), code(errors::not_implemented));
    // Looks for the message among all those logged, so further messages beside it do not fail the
    // test.
    EXPECT_THAT(log.messages(), Contains(row.message));
}

// A FormulaTo that is missing and one that does not compile are treated differently. Without it
// the converter cannot be read either, while a FormulaTo with an unknown name leaves FormulaFrom
// usable.
INSTANTIATE_TEST_SUITE_P(
    converter, broken_converters,
    ::testing::Values(
        broken_converter_case{"missing_pvalue",
                    "<pValue>Nothing</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>",
                    "Converter ('C'). Failed due to missing pValue element.", false},
        broken_converter_case{"empty_formula_from", "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom></FormulaFrom>",
                    "Converter ('C'). Failed due to empty FormulaFrom expression.", false},
        broken_converter_case{"missing_formula_to", "<pValue>Raw</pValue><FormulaFrom>FROM</FormulaFrom>",
                    "Converter ('C'). Failed due to empty FormulaTo expression.", false},
        broken_converter_case{"formula_from_does_not_compile",
                    "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM+</FormulaFrom>",
                    "Converter ('C'). failed to evaluate 'FROM+'.", false},
        broken_converter_case{"formula_to_alone_does_not_compile",
                    "<pValue>Raw</pValue><FormulaTo>TO*Unknown</FormulaTo><FormulaFrom>FROM</FormulaFrom>",
                    "Converter ('C'). failed to evaluate 'TO*Unknown'.", true}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// OFF is the name the formulas use for the node Offset. With 100 and 10 the converter reads 100-10
// = 90, and writing 5 stores 5+10 = 15 in Raw.
TEST(converter, variables_are_bound_and_read_in_both_directions)
{
    auto document = load_nodes(R"(<Integer Name="Raw"><Value>100</Value><Min>0</Min><Max>1000</Max></Integer>
        <Integer Name="Offset"><Value>10</Value></Integer>)" +
                               converter("IntConverter", "C",
                                         R"(<pVariable Name="OFF">Offset</pVariable><pValue>Raw</pValue>
                                            <FormulaTo>TO+OFF</FormulaTo><FormulaFrom>FROM-OFF</FormulaFrom>)"));
    auto& value = node<IInteger>(*document, "C");
    EXPECT_EQ(value.get_val(0), 90);
    ASSERT_FALSE(value.set_val(5, 0));
    EXPECT_EQ(node<IInteger>(*document, "Raw").get_val(0), 15);

    int notified = 0;
    // Set only after the write above, so the count starts from changes made to the other nodes.
    value.set_callback([&](INode&) { ++notified; });
    ASSERT_FALSE(node<IInteger>(*document, "Offset").set_val(0, 0));
    EXPECT_EQ(notified, 1) << "the converter depends on its variables";
    ASSERT_FALSE(node<IInteger>(*document, "Raw").set_val(7, 0));
    EXPECT_EQ(notified, 2) << "and on its pValue";
    // Offset is 0 by now, so the raw 7 is read as 7-0. A variable remembered from before would
    // give -3.
    EXPECT_EQ(value.get_val(0), 7);
}

// Raw declares none of these properties, so the values checked can only come from the converter
// elements themselves. The two kinds also have different representation types, which is why the
// IntConverter is asked separately.
TEST(converter, texts_come_from_the_element)
{
    auto document = load_nodes(R"(<Integer Name="Raw"><Value>4</Value></Integer>)" +
                               converter("Converter", "C",
                                         "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>"
                                         "<Unit>us</Unit><Representation>Logarithmic</Representation>"
                                         "<DisplayNotation>Scientific</DisplayNotation>"
                                         "<DisplayPrecision>3</DisplayPrecision>") +
                               converter("IntConverter", "I",
                                         "<pValue>Raw</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>"
                                         "<Representation>HexNumber</Representation>"));
    auto& floating = node<IFloat>(*document, "C");
    EXPECT_EQ(floating.get_unit(), "us");
    EXPECT_EQ(floating.get_representation(), FloatRepresentation_t::Logarithmic);
    EXPECT_EQ(floating.get_display_notation(), DisplayNotation_t::Scientific);
    EXPECT_EQ(floating.get_display_precision(), 3);
    EXPECT_EQ(node<IInteger>(*document, "I").get_representation(), IntRepresentation_t::HexNumber);
}

} // namespace
