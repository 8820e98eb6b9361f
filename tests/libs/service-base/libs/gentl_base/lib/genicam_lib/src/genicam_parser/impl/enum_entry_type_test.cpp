// Enumeration entries: what each reports from its element.
#include "genicam_parser/impl/enum_entry_type.h"

#include "genicam_parser/ienumeration.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::node;

// One row: the contents of the entry under test and what its getters must then report.
struct entry_case {
    const char* name;
    const char* elements;
    std::int64_t value;
    std::optional<double> numeric_value;
    std::string_view symbolic;
    // Three states: Yes gives true, No gives false, and an absent element gives an empty optional
    // rather than false.
    std::optional<bool> self_clearing;
};

class enum_entry_report : public ::testing::TestWithParam<entry_case> {};

TEST_P(enum_entry_report, reads_its_element)
{
    const auto& row = GetParam();
    // The entry under test comes second, so its index of 1 differs from what an unset or constant
    // 0 would give.
    auto document = load_nodes(fmt::format(R"(<Enumeration Name="E"><Value>0</Value>
        <EnumEntry Name="First"><Value>0</Value></EnumEntry><EnumEntry Name="X">{}</EnumEntry></Enumeration>)",
                                           row.elements));
    IEnumEntry* entry = node<IEnumeration>(*document, "E").get_entry_by_name("X");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->get_index(), 1U);
    EXPECT_EQ(entry->get_value(), row.value);
    // The text "x" must give an empty optional. The entry reports no number then; it does not fall
    // back to its Value of 3.
    EXPECT_EQ(entry->get_numeric_value(), row.numeric_value);
    EXPECT_EQ(entry->get_symbolic(), row.symbolic);
    EXPECT_EQ(entry->is_self_clearing(), row.self_clearing);
    // No row sets an access mode, so RW is what an entry reports by itself.
    EXPECT_EQ(entry->get_access_mode(), Access_t::RW);
}

// The full row also covers number forms: 0x10 is read as 16, and the leading plus in +2.5 is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    enum_entry, enum_entry_report,
    ::testing::Values(
        entry_case{"bare", "<Value>-1</Value>", -1, std::nullopt, "", std::nullopt},
        entry_case{"full", "<Value>0x10</Value><NumericValue>+2.5</NumericValue><Symbolic>Sixteen</Symbolic>"
                           "<IsSelfClearing>No</IsSelfClearing>",
                   16, 2.5, "Sixteen", false},
        entry_case{"unparsable_numeric_value", "<Value>3</Value><NumericValue>x</NumericValue>"
                                               "<IsSelfClearing>Yes</IsSelfClearing>",
                   3, std::nullopt, "", true}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

} // namespace
