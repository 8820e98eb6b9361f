// The in-memory store: typed values, keys, replacement, removal and sub-stores.
#include "gds_helper/property_store_map.h"

#include <gtest/gtest.h>

#include "absent_property.h"

namespace {

using gds_helper::property_store_map;
using gds_helper_test::absent;

// This store does not convert: even an integer read as a double fails. It answers absent for a
// wrong type as for a missing key, where the JSON store tells the two apart.
TEST(property_store_map, values_are_read_only_as_the_type_they_were_written_as)
{
    property_store_map store;
    store.write_int64("i", 5);
    store.write_double("d", 2.5);
    store.write_string("s", "text");

    // Values that no entry holds, so an out-parameter touched by a failed read would show.
    int64_t i = -1;
    double d = -1;
    std::string s = "untouched";
    // An error_code converts to true when it holds an error, so EXPECT_FALSE on a read, write or
    // removal means that it succeeded.
    EXPECT_FALSE(store.read_int64("i", i));
    EXPECT_EQ(i, 5);
    EXPECT_EQ(store.read_double("i", d), absent);
    EXPECT_EQ(store.read_string("i", s), absent);
    EXPECT_EQ(d, -1) << "a failed read leaves the out-parameter alone";
    EXPECT_EQ(s, "untouched");

    EXPECT_FALSE(store.read_double("d", d));
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(store.read_int64("d", i), absent);
    EXPECT_FALSE(store.read_string("s", s));
    EXPECT_EQ(s, "text");
    EXPECT_EQ(store.read_int64("s", i), absent);
    EXPECT_EQ(store.read_int64("missing", i), absent);
}

TEST(property_store_map, keys_are_case_sensitive_bytes_and_the_empty_key_is_a_key)
{
    property_store_map store;
    EXPECT_FALSE(store.has_entry(""));
    store.write_int64("Key", 1);
    store.write_int64("key", 2);
    store.write_string("", "empty");
    // The length is given because a view made from the bare literal would end at the zero byte and
    // hold only "a".
    store.write_string(std::string_view("a\0b", 3), "nul");

    int64_t v = 0;
    store.read_int64("Key", v);
    EXPECT_EQ(v, 1);
    store.read_int64("key", v);
    EXPECT_EQ(v, 2);
    EXPECT_TRUE(store.has_entry(""));
    EXPECT_TRUE(store.has_entry(std::string_view("a\0b", 3)));
    // Would be true if the key above had been cut at its zero byte.
    EXPECT_FALSE(store.has_entry("a"));
}

TEST(property_store_map, writing_replaces_value_and_type)
{
    property_store_map store;
    store.write_string("k", "x");
    store.write_double("k", 1.0);
    std::string s;
    double d = 0;
    EXPECT_EQ(store.read_string("k", s), absent);
    EXPECT_FALSE(store.read_double("k", d));
    // A key has one entry whatever its type: the double took the place of the text and was not
    // added beside it.
    EXPECT_EQ(store.entries().size(), 1u);
}

TEST(property_store_map, remove_entry)
{
    property_store_map store;
    EXPECT_EQ(store.remove_entry("k"), absent);
    store.write_int64("k", 1);
    // The code differs from the first removal: success while the key is there, absent when it is
    // not.
    EXPECT_FALSE(store.remove_entry("k"));
    EXPECT_FALSE(store.has_entry("k"));
}

TEST(property_store_map, sub_store_is_created_once_with_an_empty_text_entry)
{
    property_store_map store;
    auto sub = store.get_or_create_sub_store("sub");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(store.has_entry("sub"));
    // Not empty beforehand, so the empty text below must come from the read.
    std::string s = "x";
    EXPECT_FALSE(store.read_string("sub", s));
    EXPECT_EQ(s, "");
    // Both look-ups return the very same object, unlike the JSON store, which hands out a new
    // handle on each call.
    EXPECT_EQ(store.get_or_create_sub_store("sub"), sub);
    EXPECT_EQ(store.get_sub_store("sub"), sub);

    sub->write_int64("inner", 7);
    int64_t v = 0;
    EXPECT_FALSE(store.get_sub_store("sub")->read_int64("inner", v));
    EXPECT_EQ(v, 7);
}

TEST(property_store_map, sub_store_is_not_made_under_a_plain_value)
{
    property_store_map store;
    store.write_int64("k", 3);
    EXPECT_FALSE(store.get_or_create_sub_store("k"));
    int64_t v = 0;
    EXPECT_FALSE(store.read_int64("k", v));
    // The refused sub-store left the integer under its key unchanged.
    EXPECT_EQ(v, 3);
    EXPECT_FALSE(store.get_sub_store("k"));
    EXPECT_FALSE(store.get_sub_store("missing"));
}

TEST(property_store_map, replaced_or_removed_sub_store_lives_on_detached)
{
    property_store_map store;
    auto sub = store.get_or_create_sub_store("sub");
    sub->write_int64("a", 1);

    store.write_string("sub", "plain");
    EXPECT_FALSE(store.get_sub_store("sub"));
    // The shared pointer held here keeps the sub-store alive after its entry was replaced; it
    // still takes writes and keeps its old values.
    sub->write_int64("b", 2);
    int64_t v = 0;
    EXPECT_FALSE(sub->read_int64("a", v));
    EXPECT_EQ(v, 1);

    auto sub2 = store.get_or_create_sub_store("other");
    store.remove_entry("other");
    EXPECT_FALSE(sub2->write_int64("c", 3));
    // Writing to the detached sub-store does not put its entry back into the parent.
    EXPECT_FALSE(store.has_entry("other"));
}

TEST(property_store_map, merge_copies_entries_and_duplicates_first_level_sub_stores)
{
    property_store_map source;
    source.write_int64("a", 1);
    auto sub = std::dynamic_pointer_cast<property_store_map>(source.get_or_create_sub_store("sub"));
    sub->write_int64("x", 1);
    auto deep = sub->get_or_create_sub_store("deep");

    property_store_map target;
    // On a key that both stores have, the source wins: 99 becomes 1. "b" exists only in the target
    // and stays.
    target.write_int64("a", 99);
    target.write_int64("b", 2);
    target.merge_from(source);

    int64_t v = 0;
    target.read_int64("a", v);
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(target.has_entry("b"));
    auto copied = target.get_sub_store("sub");
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, sub);
    // Changed after the merge: the copy must still read 1.
    sub->write_int64("x", 5);
    copied->read_int64("x", v);
    EXPECT_EQ(v, 1) << "first-level sub-store is a copy";
    // The copy takes over the pointers to deeper sub-stores, so a write to "deep" through either
    // parent is seen through both.
    EXPECT_EQ(copied->get_sub_store("deep"), deep) << "deeper sub-stores are shared";
}

} // namespace
