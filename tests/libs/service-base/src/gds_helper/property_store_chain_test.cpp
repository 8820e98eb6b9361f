// The store chain: first success answers, failures are passed over, sub-stores and owned stores.
#include "gds_helper/property_store_chain.h"
#include "gds_helper/property_store_map.h"

#include "absent_property.h"

#include <gtest/gtest.h>

namespace {

using namespace gds_helper;
using gds_helper_test::absent;

// A store that fails every read with the JSON wrong-type code.
class wrong_type_store final : public property_store_ro {
public:
    std::error_code read_string(std::string_view, std::string&) const override { return property_wrong_type_error(); }
    std::error_code read_int64(std::string_view, int64_t&) const override { return property_wrong_type_error(); }
    std::error_code read_double(std::string_view, double&) const override { return property_wrong_type_error(); }
    std::shared_ptr<property_store_ro> get_sub_store(std::string_view) const override { return nullptr; }
    // Claims every key although each read fails, so the presence of a key and a successful read
    // are separate answers.
    bool has_entry(std::string_view) const override { return true; }
};

TEST(property_store_chain, first_store_that_succeeds_answers_per_type)
{
    property_store_map first, second;
    first.write_string("k", "text");
    second.write_int64("k", 9);
    second.write_string("only_second", "s2");
    // The chain gets plain pointers to local stores, which are declared before it and so outlive
    // it.
    property_store_chain chain(std::vector<property_store_ro*>{&first, &second});

    std::string s;
    int64_t i = 0;
    EXPECT_FALSE(chain.read_string("k", s));
    EXPECT_EQ(s, "text");
    // The first store has k only as text, so its integer read fails and the second store answers
    // with 9. The same key can thus come from different stores, depending on the type asked for.
    EXPECT_FALSE(chain.read_int64("k", i));
    EXPECT_EQ(i, 9);
    EXPECT_FALSE(chain.read_string("only_second", s));
    EXPECT_EQ(s, "s2");
}

TEST(property_store_chain, errors_of_stores_are_passed_over_and_never_passed_on)
{
    auto owned = std::make_unique<wrong_type_store>();
    property_store_map fallback;
    fallback.write_double("k", 1.5);

    property_store_chain chain;
    chain.add_store(std::move(owned));
    double d = 0;
    int64_t i = 0;
    EXPECT_EQ(chain.read_double("k", d), absent) << "code 91 of a store becomes 22";
    // Added after a read has already failed; the next read must ask the new store as well.
    chain.add_store(&fallback);
    EXPECT_FALSE(chain.read_double("k", d));
    EXPECT_EQ(d, 1.5);
    // The fallback holds k as the double 1.5, which is not handed out as an integer, so both
    // stores fail.
    EXPECT_EQ(chain.read_int64("k", i), absent);
}

TEST(property_store_chain, empty_chain_and_null_stores)
{
    property_store_chain chain;
    // Null stores, plain or owned, must leave the chain acting as if it were empty, with no null
    // pointer followed in the reads below.
    chain.add_store(static_cast<property_store_ro*>(nullptr));
    chain.add_store(std::unique_ptr<property_store_ro>());
    std::string s;
    EXPECT_EQ(chain.read_string("k", s), absent);
    EXPECT_FALSE(chain.has_entry("k"));
    EXPECT_FALSE(chain.get_sub_store("k"));
}

TEST(property_store_chain, sub_store_is_the_first_non_empty_one)
{
    property_store_map first, second;
    // Here sub is a plain number, so the first store has no sub-store to give and the chain must
    // go on to the second.
    first.write_int64("sub", 1);
    auto sub = second.get_or_create_sub_store("sub");
    property_store_chain chain(std::vector<property_store_ro*>{&first, &second});
    // Compares pointers: the chain returns the second store's own sub-store, not a copy.
    EXPECT_EQ(chain.get_sub_store("sub"), sub);
    EXPECT_TRUE(chain.has_entry("sub"));
}

TEST(property_store_chain, owned_stores_are_asked_in_order)
{
    auto a = std::make_unique<property_store_map>();
    auto b = std::make_unique<property_store_map>();
    a->write_int64("k", 1);
    b->write_int64("k", 2);
    std::vector<std::unique_ptr<property_store_ro>> stores;
    stores.push_back(std::move(a));
    stores.push_back(std::move(b));
    // Ownership moves into the chain, so a and b are empty pointers from here on and only the
    // chain can reach the stores.
    property_store_chain chain(std::move(stores));
    int64_t v = 0;
    EXPECT_FALSE(chain.read_int64("k", v));
    // Both stores could answer; the one that comes first in the vector wins.
    EXPECT_EQ(v, 1);
}

} // namespace
