// Typed child-element readers: values, defaults and the exact log texts.
#include "genicam_parser/impl/element_readers.h"

#include "support/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>
#include <string>

namespace {

using namespace GenICam;
using namespace GenICam::impl;

// Each reader result printed as text, so that one table covers all readers.
template <typename T>
std::string show(const std::optional<T>& value)
{
    // Enum results are cast to their number, so fmt needs no formatter for them. An empty optional
    // prints as "none", which keeps it apart from an enumerator whose number is 0, such as Signed.
    return value ? fmt::format("{}", static_cast<long long>(*value)) : "none";
}

// Handles readers that return a plain value because they fall back to a default. For an optional
// both overloads match, and the one above wins as the more specialised.
template <typename T>
std::string show(const T& value)
{
    // The branch has to be chosen at compile time: a string_view cannot be cast to long long, so
    // an ordinary if would not compile.
    if constexpr (std::is_same_v<T, std::string_view>) {
        return std::string(value);
    } else {
        return fmt::format("{}", static_cast<long long>(value));
    }
}

// One row: the child elements to put into the test element, the reader to run on them, and the
// printed result and log text it must give.
struct reader_case {
    const char* name;
    const char* children;
    // Readers return different types. Wrapping them in run, which always yields a string, lets all
    // of them share this one function type.
    std::function<std::string(const pugi::xml_node&)> read;
    std::string expected;
    // Compared as a whole, so word order and punctuation count. An empty text means that nothing
    // at all may be logged, not that the log goes unchecked.
    std::string expected_log;
};

// The reader is a template argument, so each run<...> is a separate function with the same
// signature and converts to the read member of a row.
template <auto Reader>
std::string run(const pugi::xml_node& element)
{
    return show(Reader(element));
}

class element_readers : public ::testing::TestWithParam<reader_case> {};

TEST_P(element_readers, give_value_default_and_log_text)
{
    const reader_case& row = GetParam();
    pugi::xml_document xml;
    // The parent is an Integer named N in every row, whatever the reader. That is where the
    // "Integer ('N')" at the start of each expected message comes from.
    const std::string text = fmt::format("<Integer Name=\"N\">{}</Integer>", row.children);
    ASSERT_TRUE(xml.load_string(text.c_str()));
    // Declared after the parse and before the reader runs, so the lines counted below come from
    // the reader.
    genicam_test::log_capture log;
    EXPECT_EQ(row.read(xml.first_child()), row.expected);
    if (row.expected_log.empty()) {
        EXPECT_TRUE(log.lines().empty()) << log.lines().front().message;
    } else {
        // Bad contents must be reported once; a reader that logged twice would fail here before
        // its text is compared.
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_EQ(log.lines().front().level, 1);
        EXPECT_EQ(log.lines().front().message, row.expected_log);
    }
}

// Results are enumerator numbers. Most readers are tried with good, absent and bad contents, and
// bad contents give the same result as an absent element plus one message; PollingTime is the
// exception and stays silent. Sign, Cachable and PollingTime have no default and show "none".
// IsLinear defaults to 1, which is No, as Yes is 0. Both representations default to PureNumber,
// which is 2 for floats but 3 for integers. DisplayPrecision keeps the low 32 bits: 0x1FFFFFFFF
// becomes 0xFFFFFFFF, read as signed -1.
const reader_case reader_cases[] = {
    {"sign_signed", "<Sign>Signed</Sign>", run<get_element_Sign>, "0", ""},
    {"sign_absent", "", run<get_element_Sign>, "none", ""},
    {"sign_wrong_case", "<Sign>signed</Sign>", run<get_element_Sign>, "none",
     "Integer ('N'). Invalid contents of 'Sign' node 'signed'."},
    {"display_notation_fixed", "<DisplayNotation>Fixed</DisplayNotation>", run<get_element_DisplayNotation>, "1",
     ""},
    {"display_notation_absent", "", run<get_element_DisplayNotation>, "0", ""},
    {"display_notation_bad", "<DisplayNotation>Sci</DisplayNotation>", run<get_element_DisplayNotation>, "0",
     "Integer ('N'). Invalid contents 'Sci' of 'DisplayNotation' xml node."},
    {"is_linear_yes", "<IsLinear>Yes</IsLinear>", run<get_element_IsLinear>, "0", ""},
    {"is_linear_absent", "", run<get_element_IsLinear>, "1", ""},
    {"is_linear_bad", "<IsLinear>yes</IsLinear>", run<get_element_IsLinear>, "1",
     "Integer ('N'). Invalid contents of 'IsLinear' node 'yes'."},
    {"imposed_ro", "<ImposedAccessMode>RO</ImposedAccessMode>", run<get_element_ImposedAccessMode>, "1", ""},
    {"imposed_absent", "", run<get_element_ImposedAccessMode>, "0", ""},
    {"imposed_bad", "<ImposedAccessMode>ro</ImposedAccessMode>", run<get_element_ImposedAccessMode>, "0",
     "Integer ('N'). Invalid contents of 'ImposedAccessMode' node 'ro'."},
    {"access_wo", "<AccessMode>WO</AccessMode>", run<get_element_AccessMode>, "2", ""},
    {"access_empty", "<AccessMode></AccessMode>", run<get_element_AccessMode>, "0", ""},
    {"access_bad", "<AccessMode>RX</AccessMode>", run<get_element_AccessMode>, "0",
     "Integer ('N'). Invalid contents of 'AccessMode' node 'RX'."},
    {"endianess_big", "<Endianess>BigEndian</Endianess>", run<get_element_Endianess>, "1", ""},
    {"endianess_absent_is_little", "", run<get_element_Endianess>, "0", ""},
    {"endianess_bad_is_little", "<Endianess>Big</Endianess>", run<get_element_Endianess>, "0",
     "Integer ('N'). Invalid contents of 'Endianess' node 'Big'."},
    {"float_representation_linear", "<Representation>Linear</Representation>",
     run<get_element_FloatRepresentation>, "0", ""},
    {"float_representation_absent", "", run<get_element_FloatRepresentation>, "2", ""},
    {"float_representation_hex", "<Representation>HexNumber</Representation>",
     run<get_element_FloatRepresentation>, "2",
     "Integer ('N'). Invalid contents 'HexNumber' of 'FloatRepresentation' xml node."},
    {"int_representation_hex", "<Representation>HexNumber</Representation>", run<get_element_IntRepresentation>,
     "4", ""},
    {"int_representation_absent", "", run<get_element_IntRepresentation>, "3", ""},
    {"int_representation_bad", "<Representation>Hex</Representation>", run<get_element_IntRepresentation>, "3",
     "Integer ('N'). Invalid contents 'Hex' of 'IntRepresentation' xml node.)."},
    {"display_precision_negative", "<DisplayPrecision>-3</DisplayPrecision>", run<get_element_DisplayPrecision>,
     "-3", ""},
    {"display_precision_empty", "<DisplayPrecision></DisplayPrecision>", run<get_element_DisplayPrecision>, "6",
     ""},
    {"display_precision_truncated_to_32_bits", "<DisplayPrecision>0x1FFFFFFFF</DisplayPrecision>",
     run<get_element_DisplayPrecision>, "-1", ""},
    {"display_precision_bad", "<DisplayPrecision>x</DisplayPrecision>", run<get_element_DisplayPrecision>, "6",
     "Integer ('N'). Invalid contents 'x' of 'DisplayPrecision' xml node."},
    {"slope_varying", "<Slope>Varying</Slope>", run<get_element_Slope>, "2", ""},
    {"slope_absent", "", run<get_element_Slope>, "3", ""},
    {"slope_bad", "<Slope>Up</Slope>", run<get_element_Slope>, "3",
     "Integer ('N'). Invalid contents 'Up' of 'Slope' xml node."},
    {"cachable_no_cache", "<Cachable>NoCache</Cachable>", run<get_element_Cachable>, "2", ""},
    {"cachable_absent", "", run<get_element_Cachable>, "none", ""},
    {"cachable_bad", "<Cachable>Yes</Cachable>", run<get_element_Cachable>, "none",
     "Integer ('N'). Invalid contents of 'Cachable' node 'Yes'."},
    {"polling_decimal", "<PollingTime>250</PollingTime>", run<get_element_PollingTime>, "250", ""},
    {"polling_hex", "<PollingTime>0x10</PollingTime>", run<get_element_PollingTime>, "16", ""},
    {"polling_bad_is_silent", "<PollingTime>-5</PollingTime>", run<get_element_PollingTime>, "none", ""},
    {"unit", "<Unit>us</Unit>", run<get_element_Unit>, "us", ""},
    {"unit_absent", "", run<get_element_Unit>, "", ""},
};

// The row name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(table, element_readers, ::testing::ValuesIn(reader_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(element_text_helpers, read_children_attributes_and_extension)
{
    pugi::xml_document xml;
    // Mixes the cases that could be confused: a repeated child, an attribute that is present but
    // empty, elements nested in Extension, and text that belongs to the element itself.
    ASSERT_TRUE(xml.load_string("<Integer Name=\"N\" Empty=\"\"><pSelected>A</pSelected><pSelected>B</pSelected>"
                                "<Extension><Vendor>X</Vendor><Other/></Extension>own</Integer>"));
    const pugi::xml_node element = xml.first_child();
    // With several children of that name the first one counts.
    EXPECT_EQ(get_element_text(element, "pSelected"), "A");
    EXPECT_EQ(get_element_text(element, "Missing"), "");
    EXPECT_EQ(get_attribute_text(element, "Name"), "N");
    // An empty attribute and a missing one both compare equal to "". Only the data pointer tells
    // them apart: non-null for a present attribute, null for a missing one. Code that needs the
    // difference must test data(), not empty().
    EXPECT_EQ(get_attribute_text(element, "Empty").data() != nullptr, true);
    EXPECT_EQ(get_attribute_text(element, "Missing").data(), nullptr);
    // Only the element's own text is returned; A, B and X belong to its descendants.
    EXPECT_EQ(get_node_text(element), "own");
    EXPECT_EQ(count_child_elements(element, "pSelected"), 2U);
    // Two pSelected and one Extension make 3. The text "own" is also a child node in pugixml but
    // is not counted, nor are the elements inside Extension.
    EXPECT_EQ(count_children(element), 3U);
    // Vendor is found although it is a child of Extension and not of the element itself.
    EXPECT_EQ(get_extension_text(element, "Vendor"), "X");
    EXPECT_EQ(get_extension_text(element, "Missing"), "");
}

} // namespace
