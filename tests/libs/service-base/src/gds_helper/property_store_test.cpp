// The typed reads on top of any property store: texts, integers taken as
// flags, and the store's own error passed on unchanged.
#include "gds_helper/property_store.h"

#include <gtest/gtest.h>

#include "gds_helper/property_store_map.h"
#include "absent_property.h"

namespace {

using gds_helper::property_store_map;
using gds_helper_test::absent;

// The result holds either the text or the store's error code, so comparing it with a text also
// checks that the read succeeded.
TEST(property_store_reads, texts_come_back_and_failures_keep_the_stores_code)
{
    property_store_map store;
    store.write_string("file", "/var/log/x.log");
    store.write_string("empty", "");
    store.write_int64("number", 3);
    EXPECT_EQ(gds_helper::read_string_property(store, "file"), "/var/log/x.log");
    // An empty text is a value and not a failure.
    EXPECT_EQ(gds_helper::read_string_property(store, "empty"), "");
    // The integer is not turned into text; the map store's own code for a wrong type comes
    // through.
    EXPECT_EQ(gds_helper::read_string_property(store, "number").error(), absent);
    EXPECT_EQ(gds_helper::read_string_property(store, "missing").error(), absent);
}

TEST(property_store_reads, integers_are_flags_true_when_not_zero)
{
    struct row {
        const char* key;
        // The expected flag, or the error the store itself gives for that key.
        std::expected<bool, std::error_code> flag;
    };
    property_store_map store;
    store.write_int64("zero", 0);
    store.write_int64("one", 1);
    store.write_int64("minus", -1);
    // The low 32 bits of 2^40 are all zero, so narrowing to a 32-bit integer before the test would
    // wrongly give false.
    store.write_int64("large", std::int64_t{1} << 40);
    // A text is not parsed as a number, so even "1" is no flag.
    store.write_string("text", "1");
    const row rows[] = {
        {"zero", false},
        {"one", true},
        {"minus", true},
        {"large", true},
        {"text", std::unexpected(absent)},
        {"missing", std::unexpected(absent)},
    };
    for (const row& r : rows)
        EXPECT_EQ(gds_helper::property_store_read_bool(store, r.key), r.flag) << r.key;
}

} // namespace
