// Start-up property sources: the debug and property-file variables, setup
// files in a folder, and the cache folder path.
#include "gds_helper/property_init.h"

#include "gds_helper/process_info.h"
#include "gds_helper/property_store_map.h"
#include "log_capture.h"
#include "logging_fixture.h"
#include "scoped_env.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace gds_helper;

// Checks which start-up sources reach a property store and which of them wins: environment
// variables, the JSON file that one variable names, and setup files found in a folder by prefix.
// The tests set variables or write files, run one loading function and read the store back. The
// two small readers here turn a failed read into an empty optional, as an error code converts to
// true on failure, so a missing key and a wrong value show in a single comparison.
std::optional<int64_t> int_of(const property_store_map& store, std::string_view key)
{
    int64_t value = 0;
    return store.read_int64(key, value) ? std::nullopt : std::optional(value);
}

// Differs from an empty text: a key that is stored as "" gives an optional that holds an empty
// string.
std::optional<std::string> text_of(const property_store_map& store, std::string_view key)
{
    std::string value;
    return store.read_string(key, value) ? std::nullopt : std::optional(value);
}

class property_init : public testing::Test {
protected:
    void SetUp() override
    {
        // Values inherited from the shell that runs the tests would change the results, so every
        // test starts with the three variables unset. TST is the name that the tests pass to the
        // functions.
        for (const char* name : {"ORV_GENTL_TST_DEBUG", "ORV_GENTL_TST_DEBUG_FILE", "ORV_GENTL_TST_PROP_INIT"})
            env.unset(name);
    }

    std::shared_ptr<log::log_control> logging = set_up_quiet_logging(log::level::trace);
    log_capture capture;
    scoped_env env;
    temp_folder folder;
    property_store_map store;
};

TEST_F(property_init, debug_level_is_taken_from_0_to_6_and_anything_else_is_named_in_a_warning)
{
    struct debug_case {
        const char* value;
        // Empty if log_level must not be stored at all.
        std::optional<int64_t> level;
        const char* warning; // after "ORV_GENTL_TST_DEBUG=<value> "; empty: none
    };
    // 4294967298 is 2^32 + 2 and would pass as level 2 if it were cut to 32 bits. The twenty nines
    // do not fit into 64 bits either, so they count as no number rather than as a level out of
    // range, while -1 is read as a number and then refused.
    const debug_case cases[] = {
        {"3", 3, ""},
        {"0", 0, ""},
        {"6", 6, ""},
        {"4x", {}, "is not a number"},
        {"2.5", {}, "is not a number"},
        {"0x3", {}, "is not a number"},
        {"4294967298", {}, "is not a log level"},
        {"7", {}, "is not a log level"},
        {"99", {}, "is not a log level"},
        {"-1", {}, "is not a log level"},
        {"word", {}, "is not a number"},
        {" 3", {}, "is not a number"},
        {"+3", {}, "is not a number"},
        {"", {}, ""}, // set but empty: as if unset
        {"99999999999999999999", {}, "is not a number"},
    };
    for (const debug_case& c : cases) {
        SCOPED_TRACE('"' + std::string(c.value) + '"');
        store = property_store_map();
        capture.clear();
        env.set("ORV_GENTL_TST_DEBUG", c.value);
        apply_debug_env_overrides(store, "TST");
        EXPECT_EQ(int_of(store, "log_level"), c.level);
        if (std::string_view(c.warning).empty()) {
            EXPECT_EQ(capture.text(), "");
        } else {
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the log text begins with the warning.
            EXPECT_EQ(capture.text().rfind("warning|ORV_GENTL_TST_DEBUG=" + std::string(c.value) + " " + c.warning, 0),
                      0u)
                << capture.text();
            EXPECT_NE(capture.text().find(": log_level is not set from it.\n"), std::string::npos) << capture.text();
        }
    }
}

TEST_F(property_init, debug_file_goes_to_both_log_file_keys_even_when_empty)
{
    // With the variable unset neither key is created.
    apply_debug_env_overrides(store, "TST");
    EXPECT_FALSE(store.has_entry("cti_log_file"));
    EXPECT_FALSE(store.has_entry("service_log_file"));

    // The order matters: the empty value comes second and must replace the path stored before it.
    // Here an empty variable is a real value, unlike the empty debug level, which counts as unset.
    for (const char* path : {"/tmp/x/log.txt", ""}) {
        env.set("ORV_GENTL_TST_DEBUG_FILE", path);
        apply_debug_env_overrides(store, "TST");
        EXPECT_EQ(text_of(store, "cti_log_file"), path);
        EXPECT_EQ(text_of(store, "service_log_file"), path);
    }
}

TEST_F(property_init, property_file_is_merged_after_the_debug_variables)
{
    const auto file = folder / "props.json";
    temp_folder::write(file, R"({"log_level": 1, "cti_log_file": "from-file", "other": 2})");
    env.set("ORV_GENTL_TST_DEBUG", "4");
    env.set("ORV_GENTL_TST_DEBUG_FILE", "from-env");
    env.set("ORV_GENTL_TST_PROP_INIT", file.string());
    EXPECT_EQ(get_prop_init_path("TST"), file);

    // The variables store level 4 and from-env first, then the file overwrites log_level with 1
    // and cti_log_file with its own text. The file has no service_log_file, so from-env stays
    // there.
    apply_environment_overrides(store, "TST");
    EXPECT_EQ(int_of(store, "log_level"), 1);
    EXPECT_EQ(text_of(store, "cti_log_file"), "from-file");
    EXPECT_EQ(text_of(store, "service_log_file"), "from-env");
    EXPECT_EQ(int_of(store, "other"), 2);
}

TEST_F(property_init, empty_missing_or_folder_property_path_merges_nothing)
{
    EXPECT_EQ(get_prop_init_path("TST"), std::filesystem::path());
    // Bait for the case in which the variable names this folder: a setup file inside it must not
    // be picked up.
    temp_folder::write(folder / "TST_setup.json", R"({"a": 1})");
    const std::pair<std::string, std::string> cases[] = {
        {std::string(), ""},
        {folder.path().string(), "ORV_GENTL_TST_PROP_INIT=" + folder.path().string() + " names a folder, not a file"},
        {(folder / "missing.json").string(),
         "ORV_GENTL_TST_PROP_INIT=" + (folder / "missing.json").string() + " names no file"},
    };
    for (const auto& [value, warning] : cases) {
        capture.clear();
        env.set("ORV_GENTL_TST_PROP_INIT", value);
        apply_environment_overrides(store, "TST");
        // The store is not reset between the cases, because none of them may add anything.
        EXPECT_TRUE(store.entries().empty()) << value;
        if (warning.empty())
            EXPECT_EQ(capture.text(), "") << value;
        else
            EXPECT_EQ(capture.text(), "warning|" + warning + ": no property file is read.\n") << value;
    }
}

TEST_F(property_init, cache_folder_is_under_var_cache)
{
    EXPECT_EQ(make_cache_dir_path("orv-gentl-u3v"), std::filesystem::path("/var/cache/orv-gentl-u3v"));
}

TEST_F(property_init, setup_files_merge_in_name_order_with_the_exact_prefix)
{
    // By character code the dot sorts before the underscore, so p_setup.json is merged before
    // p_setup_2.json and a ends as second.
    temp_folder::write(folder / "p_setup.json", R"({"a": "first", "b": 1})");
    temp_folder::write(folder / "p_setup_2.json", R"({"a": "second"})");
    // This file and the next three each break one rule, in extension, letter case or prefix, and
    // each holds a key of its own that would show up in the store.
    temp_folder::write(folder / "p_setup.txt", R"({"c": 1})");
    temp_folder::write(folder / "P_setup.json", R"({"d": 1})");
    temp_folder::write(folder / "q_setup.json", R"({"e": 1})");
    temp_folder::write(folder / "p_setup.JSON", R"({"f": 1})");
    // The name fits but it is a folder, so it has to be passed over.
    std::filesystem::create_directory(folder / "p_setup_dir.json");

    load_setup_files(store, folder.path(), "p");
    EXPECT_EQ(text_of(store, "a"), "second");
    EXPECT_EQ(int_of(store, "b"), 1);
    // Only a and b may be there, which rules out c, d, e and f in one check.
    EXPECT_EQ(store.entries().size(), 2u);

    property_store_map untouched;
    // A file in place of the folder, a folder that does not exist and an empty path must all do
    // nothing, without an exception that would fail the test.
    load_setup_files(untouched, folder / "p_setup.json", "p");
    load_setup_files(untouched, folder / "missing", "p");
    load_setup_files(untouched, {}, "p");
    EXPECT_TRUE(untouched.entries().empty());
}

TEST_F(property_init, setup_files_beside_the_module)
{
    // This file lies outside the temporary folder, so the module's own folder must be writable and
    // the prefix must not match a real setup file there.
    const auto beside = get_module_path().parent_path() / "gds_helper_init_test_setup.json";
    temp_folder::write(beside, R"({"beside": 1})");
    load_setup_files_from_module_dir(store, "gds_helper_init_test");
    // The values are already in the store, so the file can go before the check.
    std::filesystem::remove(beside);
    EXPECT_EQ(int_of(store, "beside"), 1);
}

} // namespace
