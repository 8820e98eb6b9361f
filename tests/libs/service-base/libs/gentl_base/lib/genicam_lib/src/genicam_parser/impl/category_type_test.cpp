// Category nodes: the directly listed features, the flattened feature tree,
// unresolvable names and categories that contain themselves.
#include "genicam_parser/impl/category_type.h"

#include "support/log_capture.h"
#include "support/node_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

// Keeps order and duplicates, so comparing the result checks both. Every pointer is dereferenced,
// so the lists must not contain null entries. The auto parameter lets it take whatever container
// the two getters return.
std::vector<std::string> names(const auto& nodes)
{
    std::vector<std::string> result;
    for (INode* found : nodes) {
        result.emplace_back(found->get_name());
    }
    return result;
}

// Put in front of the categories of each test, so that A, B and C can be resolved as features.
constexpr const char* leaves = R"(<Integer Name="A"><Value>1</Value></Integer>
                                  <Integer Name="B"><Value>2</Value></Integer>
                                  <Integer Name="C"><Value>3</Value></Integer>)";

// The field features holds the direct children as written, sub-categories and repeats included;
// all_features holds the leaves below them, each listed once.
struct tree_case {
    const char* name;
    const char* categories;
    std::vector<std::string> features;
    std::vector<std::string> all_features;
};

class category_tree : public ::testing::TestWithParam<tree_case> {};

// Each row's categories are read from "Root".
TEST_P(category_tree, lists_features_and_their_leaves)
{
    const auto& row = GetParam();
    auto document = load_nodes(std::string(leaves) + row.categories);
    auto& root = node<ICategory>(*document, "Root");
    EXPECT_EQ(names(root.get_features()), row.features);
    EXPECT_EQ(names(root.get_all_features()), row.all_features);
}

// Leaves appear where they are first met. In only_sub_categories, One gives B and A, then Two adds
// C, and its B is dropped as already listed. In depth_first, Root enters One, One enters Two, so C
// comes before B and A. In the cycle, Two names Root and One, which are both already being walked
// and are skipped, leaving A, B and then C from Root.
INSTANTIATE_TEST_SUITE_P(
    category, category_tree,
    ::testing::Values(
        tree_case{"empty", R"(<Category Name="Root"/>)", {}, {}},
        tree_case{"flat_with_a_duplicate", R"(<Category Name="Root"><pFeature>A</pFeature><pFeature>B</pFeature>
                                               <pFeature>A</pFeature></Category>)",
                  {"A", "B", "A"}, {"A", "B"}},
        tree_case{"only_sub_categories",
                  R"(<Category Name="Root"><pFeature>One</pFeature><pFeature>Two</pFeature></Category>
                     <Category Name="One"><pFeature>B</pFeature><pFeature>A</pFeature></Category>
                     <Category Name="Two"><pFeature>C</pFeature><pFeature>B</pFeature></Category>)",
                  {"One", "Two"}, {"B", "A", "C"}},
        tree_case{"depth_first", R"(<Category Name="Root"><pFeature>One</pFeature><pFeature>A</pFeature></Category>
                                    <Category Name="One"><pFeature>Two</pFeature><pFeature>B</pFeature></Category>
                                    <Category Name="Two"><pFeature>C</pFeature></Category>)",
                  {"One", "A"}, {"C", "B", "A"}},
        tree_case{"contains_itself", R"(<Category Name="Root"><pFeature>Root</pFeature><pFeature>A</pFeature>
                                        </Category>)",
                  {"Root", "A"}, {"A"}},
        tree_case{"cycle_through_a_sub_category",
                  R"(<Category Name="Root"><pFeature>One</pFeature><pFeature>C</pFeature></Category>
                     <Category Name="One"><pFeature>A</pFeature><pFeature>Two</pFeature></Category>
                     <Category Name="Two"><pFeature>Root</pFeature><pFeature>B</pFeature><pFeature>One</pFeature>
                     </Category>)",
                  {"One", "C"}, {"A", "B", "C"}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The names are resolved during loading, so the capture must come first. An empty pFeature counts
// as an unresolvable name as well and is logged with nothing after the colon. The two valid
// features stay next to each other in their original order.
TEST(category, unresolvable_names_are_logged_and_leave_no_holes)
{
    log_capture log;
    auto document = load_nodes(std::string(leaves) + R"(<Category Name="Root"><pFeature>A</pFeature>
        <pFeature>Missing</pFeature><pFeature>B</pFeature><pFeature></pFeature></Category>)");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Category ('Root'). Failed to resolve 'pFeature' name: Missing.",
                                                        "Category ('Root'). Failed to resolve 'pFeature' name: ."}));
    EXPECT_EQ(log.lines().front().level, 2) << "a warning";
    EXPECT_EQ(names(node<ICategory>(*document, "Root").get_features()), (std::vector<std::string>{"A", "B"}));
}

// A long chain of nested categories is walked without deep recursion.
TEST(category, a_deep_chain_of_categories_is_flattened)
{
    // Categories K0 to K19999 each hold only the next one, and K20000 holds the leaf A. One call
    // frame per level would make the stack grow with the document's nesting, so the walk has to
    // keep its pending categories elsewhere.
    constexpr int depth = 20000;
    std::string categories;
    for (int level = 0; level < depth; ++level) {
        categories += "<Category Name=\"K" + std::to_string(level) + "\"><pFeature>K" + std::to_string(level + 1) +
                      "</pFeature></Category>";
    }
    // Closes the chain. Without this last category, K19999 would name a node that does not exist
    // and no leaf would be found.
    categories += "<Category Name=\"K" + std::to_string(depth) + "\"><pFeature>A</pFeature></Category>";
    auto document = load_nodes(std::string(leaves) + categories);
    EXPECT_EQ(names(node<ICategory>(*document, "K0").get_all_features()), std::vector<std::string>{"A"});
}

} // namespace
