// Merging property files into a store: what is taken, what is skipped, and
// which file wins.
#include "gds_helper/property_file.h"

#include "gds_helper/property_store_map.h"
#include "log_capture.h"
#include "logging_fixture.h"
#include "temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using gds_helper::load_property_store_from_json_file;
using gds_helper::property_store_map;
using entry_value = std::variant<int64_t, double, std::string>;
using testing::HasSubstr;

std::map<std::string, entry_value> contents(const property_store_map& store)
{
    std::map<std::string, entry_value> out;
    for (const auto& [key, entry] : store.entries())
        out.emplace(key, entry.value);
    return out;
}

class property_file : public testing::Test {
protected:
    bool merge_text(std::string_view text)
    {
        temp_folder::write(file, text);
        return load_property_store_from_json_file(store, file);
    }

    std::shared_ptr<gds_helper::log::log_control> logging = set_up_quiet_logging(gds_helper::log::level::trace);
    log_capture capture;
    temp_folder folder;
    std::filesystem::path file = folder / "props.json";
    property_store_map store;
};

struct merge_case {
    const char* name;
    const char* text;
    bool written;
    std::map<std::string, entry_value> expected;
};

TEST_F(property_file, merges_top_level_scalars_only)
{
    const merge_case cases[] = {
        {"skips_notes_and_structures",
         R"({"_note": 1, "$schema": "x", "": 3, "on": true, "list": [1], "obj": {"a": 1}, "nothing": null})", true,
         {{"on", int64_t{1}}}},
        {"only_skipped_members", R"({"_a": 1, "obj": {}, "n": null})", false, {}},
        {"typed_values",
         R"({"i": -3, "u": 18446744073709551615, "d": 2.0, "s": "t\u00fc", "f": false})", true,
         {{"i", int64_t{-3}}, {"u", int64_t{-1}}, {"d", 2.0}, {"s", std::string("t\xc3\xbc")}, {"f", int64_t{0}}}},
        {"array_by_index", "[4, 5.5]", true, {{"0", int64_t{4}}, {"1", 5.5}}},
        {"scalar_has_the_empty_key", "7", false, {}},
        {"null_has_no_items", "null", false, {}},
        {"comments_and_last_duplicate", "/* c */ {\"a\": 1, // x\n \"a\": 2}", true, {{"a", int64_t{2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store = property_store_map();
        EXPECT_EQ(merge_text(c.text), c.written);
        EXPECT_EQ(contents(store), c.expected);
    }
    EXPECT_EQ(capture.text(), "");
}

TEST_F(property_file, nested_objects_do_not_replace_existing_values)
{
    store.write_int64("obj", 9);
    EXPECT_FALSE(merge_text(R"({"obj": {"a": 1}})"));
    EXPECT_EQ(contents(store), (std::map<std::string, entry_value>{{"obj", int64_t{9}}}));
}

TEST_F(property_file, later_files_win_key_by_key)
{
    const auto second = folder / "second.json";
    temp_folder::write(second, R"({"a": "second", "c": 3})");
    ASSERT_TRUE(merge_text(R"({"a": 1, "b": 2})"));
    ASSERT_TRUE(load_property_store_from_json_file(store, second));
    EXPECT_EQ(contents(store), (std::map<std::string, entry_value>{
                                   {"a", std::string("second")}, {"b", int64_t{2}}, {"c", int64_t{3}}}));
}

TEST_F(property_file, missing_file_is_silent_and_a_bad_one_is_reported)
{
    store.write_int64("kept", 1);
    EXPECT_FALSE(load_property_store_from_json_file(store, folder / "missing.json"));
    EXPECT_EQ(capture.text(), "");

    for (const char* text : {"", "{\"a\": 1", "{\"a\": 1} trailing"}) {
        capture.clear();
        EXPECT_FALSE(merge_text(text)) << text;
        EXPECT_THAT(capture.text(), HasSubstr("warning|Failed to open file '" + file.string() + "' due to "));
    }
    capture.clear();
    EXPECT_FALSE(load_property_store_from_json_file(store, folder.path()));
    EXPECT_THAT(capture.text(), HasSubstr("not a regular file"));
    EXPECT_EQ(contents(store), (std::map<std::string, entry_value>{{"kept", int64_t{1}}}));
}

} // namespace
