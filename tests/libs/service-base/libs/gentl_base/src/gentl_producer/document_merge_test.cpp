// Merging a second GenICam document into a generated module document.
#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/DocumentMerge.h"
#include "gentl_producer/gentl_api.h"

#include "trace_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace GenTL;
using namespace GenTL::Producer::Util;

// Holds the cases the tests need: two categories, a Width without a priority, and an XML comment
// that the merged output no longer contains. TLVendorName occurs twice, as a category member and
// as a node.
const std::string generated = R"(<?xml version="1.0"?>
<!-- generated -->
<RegisterDescription ModelName="TL" VendorName="Test">
  <Category Name="Root"><pFeature>SystemInformation</pFeature></Category>
  <Category Name="SystemInformation"><pFeature>TLVendorName</pFeature><pFeature>TLModelName</pFeature></Category>
  <Integer Name="Width"><Value>1</Value></Integer>
  <String Name="TLVendorName"><Value>abc</Value></String>
</RegisterDescription>
)";

// The root gets a model name of its own, so that a test can see whether attributes of the incoming
// root leak into the result.
std::string wrap(const std::string& children)
{
    return "<RegisterDescription ModelName=\"Other\">" + children + "</RegisterDescription>";
}

TEST(document_merge, an_empty_incoming_root_only_rewrites_the_destination)
{
    // Shows the form each merge result takes: the declaration is kept, the comment is dropped,
    // nodes stay in order, and each level is indented by one tab.
    const std::string expected = "<?xml version=\"1.0\"?>\n"
                                 "<RegisterDescription ModelName=\"TL\" VendorName=\"Test\">\n"
                                 "\t<Category Name=\"Root\">\n"
                                 "\t\t<pFeature>SystemInformation</pFeature>\n"
                                 "\t</Category>\n"
                                 "\t<Category Name=\"SystemInformation\">\n"
                                 "\t\t<pFeature>TLVendorName</pFeature>\n"
                                 "\t\t<pFeature>TLModelName</pFeature>\n"
                                 "\t</Category>\n"
                                 "\t<Integer Name=\"Width\">\n"
                                 "\t\t<Value>1</Value>\n"
                                 "\t</Integer>\n"
                                 "\t<String Name=\"TLVendorName\">\n"
                                 "\t\t<Value>abc</Value>\n"
                                 "\t</String>\n"
                                 "</RegisterDescription>\n";
    EXPECT_EQ(merge_genicam_documents(generated, "<RegisterDescription/>"), expected);
}

TEST(document_merge, a_known_category_gains_only_its_missing_members_at_the_end)
{
    // Three cases in one category: TLModelName is already listed and must not be doubled,
    // TLVersion is new and goes to the end, and the empty pFeature is skipped.
    const std::string merged = merge_genicam_documents(
        generated, wrap("<Category Name=\"SystemInformation\"><pFeature>TLModelName</pFeature>"
                        "<pFeature>TLVersion</pFeature><pFeature/></Category>"));
    // The block runs to the closing tag, so a duplicate or an empty member anywhere in the
    // category would break the match.
    const std::string expected_category = "\t<Category Name=\"SystemInformation\">\n"
                                          "\t\t<pFeature>TLVendorName</pFeature>\n"
                                          "\t\t<pFeature>TLModelName</pFeature>\n"
                                          "\t\t<pFeature>TLVersion</pFeature>\n"
                                          "\t</Category>\n";
    EXPECT_NE(merged.find(expected_category), std::string::npos) << merged;
}

struct priority_case {
    // Becomes the suffix of the test name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const char* incoming;
    bool replaced;
};

class merge_priority : public ::testing::TestWithParam<priority_case> {};

TEST_P(merge_priority, decides_whether_a_known_node_is_replaced)
{
    const std::string merged = merge_genicam_documents(generated, wrap(GetParam().incoming));
    ASSERT_FALSE(merged.empty());
    // The existing Width has the value 1 and each incoming node has 2, so the value tells which of
    // them survived. Together with the next check, exactly one of the two must be left.
    EXPECT_EQ(merged.find("<Value>2</Value>") != std::string::npos, GetParam().replaced) << merged;
    EXPECT_EQ(merged.find("<Value>1</Value>") != std::string::npos, !GetParam().replaced) << merged;
    if (GetParam().replaced) {
        // The copy takes the old node's place: before the String that followed it.
        EXPECT_LT(merged.find("Name=\"Width\""), merged.find("Name=\"TLVendorName\">")) << merged;
    }
}

// A missing priority acts like 0: 1 replaces the node, -1 does not, and a tie keeps the existing
// one. The Float row shows that nodes are matched by name alone, so a node of another kind can
// take the place.
INSTANTIATE_TEST_SUITE_P(
    table, merge_priority,
    ::testing::Values(priority_case{"no_priorities", "<Integer Name=\"Width\"><Value>2</Value></Integer>", false},
                      priority_case{"higher", "<Integer Name=\"Width\"><MergePriority>1</MergePriority><Value>2</Value></Integer>", true},
                      priority_case{"lower", "<Integer Name=\"Width\"><MergePriority>-1</MergePriority><Value>2</Value></Integer>", false},
                      priority_case{"other_kind_same_name", "<Float Name=\"Width\"><MergePriority>3</MergePriority><Value>2</Value></Float>", true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(document_merge, new_nodes_are_appended_flat_categories_first)
{
    // Height comes before the category and sits two groups deep, yet it is expected after the
    // category and outside any group.
    const std::string merged = merge_genicam_documents(
        generated,
        wrap("<Group Comment=\"outer\"><Group Comment=\"inner\"><Integer Name=\"Height\"><Value>5</Value></Integer>"
             "</Group><Category Name=\"Vendor\"><pFeature>Height</pFeature></Category></Group>"));
    const size_t category = merged.find("\t<Category Name=\"Vendor\">");
    const size_t height = merged.find("\t<Integer Name=\"Height\">");
    ASSERT_NE(category, std::string::npos) << merged;
    ASSERT_NE(height, std::string::npos) << merged;
    EXPECT_LT(merged.find("Name=\"TLVendorName\""), category);
    EXPECT_LT(category, height) << "categories are merged before the other nodes";
    EXPECT_EQ(merged.find("Group"), std::string::npos) << "incoming groups are not copied";
    EXPECT_EQ(merged.find("Other"), std::string::npos) << "the incoming root's attributes are ignored";
}

TEST(document_merge, nodes_inside_destination_groups_are_found)
{
    const std::string grouped = "<RegisterDescription><Group><Integer Name=\"Gain\"><Value>1</Value></Integer></Group>"
                                "</RegisterDescription>";
    const std::string merged =
        merge_genicam_documents(grouped, wrap("<Integer Name=\"Gain\"><MergePriority>2</MergePriority></Integer>"));
    // The destination keeps its own group, and the replacement is put inside it. The incoming node
    // has no Value and its MergePriority follows directly on the opening tag, so the node is
    // replaced as a whole and its priority is copied too.
    EXPECT_NE(merged.find("\t<Group>\n\t\t<Integer Name=\"Gain\">\n\t\t\t<MergePriority>2"), std::string::npos)
        << merged;
}

TEST(document_merge, unparsable_or_rootless_inputs_give_an_empty_text)
{
    // The first two fail to parse, once on each side. The last two are well-formed but have the
    // wrong root element, which counts just the same.
    EXPECT_EQ(merge_genicam_documents(generated, "this is not XML <"), "");
    EXPECT_EQ(merge_genicam_documents("<broken", wrap("")), "");
    EXPECT_EQ(merge_genicam_documents(generated, "<Other/>"), "");
    EXPECT_EQ(merge_genicam_documents("<Other/>", wrap("")), "");
}

TEST(document_merge, a_failed_merge_keeps_the_generated_document_and_says_so)
{
    gentl_test::trace_capture capture("general", 0, "%l %v");
    GenTL::Producer::set_loggers(capture.logger(), nullptr);
    // A copy, because merge_into_generated changes its argument in place and the original is
    // needed for the comparison afterwards.
    std::string document = generated;
    const Error result = merge_into_generated(document, "not XML");
    EXPECT_EQ(result.code, GC_ERR_INVALID_VALUE);
    EXPECT_EQ(document, generated) << "never replaced by an empty text";
    const auto lines = capture.lines();
    // An ASSERT, since the next line reads the first entry and must not run on an empty list. The
    // capture's pattern puts the level first, so that line's prefix check is a check of the level.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("warning ")) << lines[0];

    // Merges into the same text that the failed attempt left alone, which shows that it is still a
    // usable document.
    ASSERT_EQ(merge_into_generated(document, wrap("<Integer Name=\"Height\"/>")).code, 0);
    EXPECT_NE(document.find("Height"), std::string::npos);
    EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\"?>"));
    GenTL::Producer::set_loggers(nullptr, nullptr);
}

} // namespace
