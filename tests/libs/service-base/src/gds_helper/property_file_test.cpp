// Merging property files into a store: what is taken, what is skipped, and
// which file wins.
#include "gds_helper/property_file.h"

#include "gds_helper/property_store_map.h"
#include "log_capture.h"
#include "logging_fixture.h"
#include "temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using gds_helper::load_property_store_from_json_file;
using gds_helper::property_store_map;
using entry_value = std::variant<int64_t, double, std::string>;
using testing::HasSubstr;

// Checks how a JSON settings file is merged into a property store. Each test writes text to a file
// in a temporary folder, loads it into the store, and then looks at three results: the returned
// flag, the store's entries and the captured log text. This helper copies the entries into a plain
// map of values, so that one comparison covers keys, values and value types and also shows an
// entry that should not be there.
std::map<std::string, entry_value> contents(const property_store_map& store)
{
    std::map<std::string, entry_value> out;
    for (const auto& [key, entry] : store.entries())
        out.emplace(key, entry.value);
    return out;
}

class property_file : public testing::Test {
protected:
    // Passes on the loader's flag, which is true only if the file put something into the store. A
    // file that is read well but holds only skipped members gives false.
    bool merge_text(std::string_view text)
    {
        temp_folder::write(file, text);
        return load_property_store_from_json_file(store, file);
    }

    std::shared_ptr<gds_helper::log::log_control> logging = set_up_quiet_logging(gds_helper::log::level::trace);
    log_capture capture;
    temp_folder folder;
    // Must be declared after the folder, because members are initialised in declaration order and
    // this one uses it.
    std::filesystem::path file = folder / "props.json";
    property_store_map store;
};

struct merge_case {
    const char* name;
    const char* text;
    bool written;
    // The whole content of the store after the merge, not just the entries of interest.
    std::map<std::string, entry_value> expected;
    const char* warning = ""; // the warning's text after the file's name; empty: none
};

TEST_F(property_file, merges_top_level_scalars_only)
{
    // The rows also fix the conversions: true and false become 1 and 0, 2.0 stays a double, and
    // 18446744073709551615 is kept as the signed value with the same 64 bits, -1. A refused
    // setting does not spoil the file: b is still stored beside a bad log_level, and the result is
    // true.
    const merge_case cases[] = {
        {"skips_notes_and_structures",
         R"({"_note": 1, "$schema": "x", "": 3, "on": true, "list": [1], "obj": {"a": 1}, "nothing": null})", true,
         {{"on", int64_t{1}}}},
        {"only_skipped_members", R"({"_a": 1, "obj": {}, "n": null})", false, {}},
        {"typed_values",
         R"({"i": -3, "u": 18446744073709551615, "d": 2.0, "s": "t\u00fc", "f": false})", true,
         {{"i", int64_t{-3}}, {"u", int64_t{-1}}, {"d", 2.0}, {"s", std::string("t\xc3\xbc")}, {"f", int64_t{0}}}},
        // Not an object: the items are kept by index (or not at all), and a
        // warning says that no setting is taken from the file by name.
        {"array_by_index", "[4, 5.5]", true, {{"0", int64_t{4}}, {"1", 5.5}}, "' holds a JSON array, not an object"},
        {"scalar_has_the_empty_key", "7", false, {}, "' holds a JSON number, not an object"},
        {"null_has_no_items", "null", false, {}, "' holds a JSON null, not an object"},
        // A known setting of the wrong type or range is refused by name; the others are taken.
        {"level_of_the_wrong_type", R"({"log_level": "abc", "b": 2})", true, {{"b", int64_t{2}}},
         "': log_level = \"abc\" is not a log level"},
        {"level_out_of_range", R"({"log_level_IPC": 99})", false, {}, "': log_level_IPC = 99 is not a log level"},
        {"level_negative", R"({"log_flush_level": -1})", false, {}, "': log_flush_level = -1 is not a log level"},
        {"levels_in_range", R"({"log_level": 0, "log_level_GenTLProd": 7})", true,
         {{"log_level", int64_t{0}}, {"log_level_GenTLProd", int64_t{7}}}},
        {"switch_out_of_range", R"({"cti_log_to_console": 2, "service_log_to_console": true})", true,
         {{"service_log_to_console", int64_t{1}}}, "': cti_log_to_console = 2 is not a switch"},
        {"path_of_the_wrong_type", R"({"service_log_file": 3})", false, {}, "': service_log_file = 3 is not a path"},
        // A long value from the file is shown cut short.
        {"long_value_cut_short", R"({"log_level": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
         false, {}, "': log_level = \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... is not a log level"},
        {"comments_and_last_duplicate", "/* c */ {\"a\": 1, // x\n \"a\": 2}", true, {{"a", int64_t{2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loader adds to what is there, so entries or log text left from the row before would
        // blur the result.
        store = property_store_map();
        capture.clear();
        EXPECT_EQ(merge_text(c.text), c.written);
        // Variants are equal only if they hold the same type, so an integer 2 stored as the double
        // 2.0 would fail.
        EXPECT_EQ(contents(store), c.expected);
        if (std::string_view(c.warning).empty())
            EXPECT_EQ(capture.text(), "");
        else {
            const std::string text = capture.text();
            // The expected text starts with the quote that closes the file name, so this checks
            // one unbroken stretch from the severity to the reason.
            EXPECT_THAT(text, HasSubstr("warning|Settings file '" + file.string() + c.warning));
            // One line break means one log line, so a second warning for the same file would fail.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        }
    }
}

TEST_F(property_file, nested_objects_do_not_replace_existing_values)
{
    // The key already holds a number. Skipping the nested object must leave that 9 alone, neither
    // replacing nor removing it.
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
    // The second file changes the value of a and even its type, from integer to string. The key it
    // does not mention, b, stays.
    EXPECT_EQ(contents(store), (std::map<std::string, entry_value>{
                                   {"a", std::string("second")}, {"b", int64_t{2}}, {"c", int64_t{3}}}));
}

TEST_F(property_file, missing_file_is_silent_and_a_bad_one_is_reported)
{
    // Stays in the store through all the failing loads below. The last check finds it alone, so
    // none of them added or removed anything.
    store.write_int64("kept", 1);
    EXPECT_FALSE(load_property_store_from_json_file(store, folder / "missing.json"));
    EXPECT_EQ(capture.text(), "");

    // An empty file, an object that is never closed, and a complete object followed by more text.
    // In the last one a could be read, but the file is refused as a whole.
    for (const char* text : {"", "{\"a\": 1", "{\"a\": 1} trailing"}) {
        capture.clear();
        EXPECT_FALSE(merge_text(text)) << text;
        // One warning that says the file is not JSON and names the parser's reason.
        EXPECT_THAT(capture.text(), HasSubstr("warning|Settings file '" + file.string() + "' is not valid JSON ("));
        EXPECT_THAT(capture.text(), HasSubstr("parse error"));
        EXPECT_THAT(capture.text(), HasSubstr("none of its settings is used"));
    }
    capture.clear();
    // Unlike a missing file, a path that exists but is a folder is worth a warning.
    EXPECT_FALSE(load_property_store_from_json_file(store, folder.path()));
    EXPECT_THAT(capture.text(), HasSubstr("not a regular file"));
    EXPECT_EQ(contents(store), (std::map<std::string, entry_value>{{"kept", int64_t{1}}}));
}

} // namespace
