// The per-node link lists: insertion order kept and duplicates refused, in
// the inline part, on the heap and past the size from which a hash index
// checks for duplicates.
#include "genicam_parser/impl/small_ordered_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using GenICam::impl::small_ordered_set;

struct item {
    int id;
};

struct set_case {
    const char* name;
    std::size_t distinct;
};

class ordered_set : public ::testing::TestWithParam<set_case> {};

// Every item inserted twice in a row, then all of them again, with a null in
// the middle: each is taken once, in the order of first insertion.
template <std::size_t InlineCapacity>
void check_order_and_duplicates(std::size_t distinct)
{
    std::vector<item> items(distinct);
    small_ordered_set<item*, InlineCapacity> set;
    std::vector<item*> expected;
    for (std::size_t index = 0; index < distinct; ++index) {
        if (index == distinct / 2) {
            EXPECT_TRUE(set.insert(nullptr));
            expected.push_back(nullptr);
        }
        EXPECT_TRUE(set.insert(&items[index])) << index;
        EXPECT_FALSE(set.insert(&items[index])) << index;
        expected.push_back(&items[index]);
    }
    for (std::size_t index = 0; index < distinct; ++index) {
        EXPECT_FALSE(set.insert(&items[index])) << index;
    }
    EXPECT_EQ(set.insert(nullptr), distinct == 0);
    if (distinct == 0) {
        expected.push_back(nullptr);
    }
    const auto stored = set.items();
    EXPECT_EQ(std::vector<item*>(stored.begin(), stored.end()), expected);
    EXPECT_EQ(set.size(), expected.size());
}

TEST_P(ordered_set, keeps_first_insertion_order_and_refuses_duplicates)
{
    check_order_and_duplicates<1>(GetParam().distinct);
    check_order_and_duplicates<8>(GetParam().distinct);
}

INSTANTIATE_TEST_SUITE_P(sizes, ordered_set,
                         ::testing::Values(set_case{"empty", 0}, set_case{"inline", 1}, set_case{"heap", 9},
                                           set_case{"at_the_index_threshold", 33},
                                           set_case{"indexed_and_grown", 1000}),
                         [](const ::testing::TestParamInfo<set_case>& row) { return row.param.name; });

} // namespace
