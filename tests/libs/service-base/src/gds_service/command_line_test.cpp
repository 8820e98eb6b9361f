// The service program's command line: exit statuses, what reaches standard
// output, and the keys a parsed command line leaves in the system store.
#include "gds_service/command_line.h"

#include "gds_helper/temp_folder.h"
#include "test_service_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

namespace {

using gds_service::console_defaults;
using gds_service::console_start_options;
using gds_service_test::recording_service_instance;

using key_value = std::variant<int64_t, std::string>;

// Flattens the store into plain key and value pairs, so that a test can compare the whole set of
// keys with one EXPECT_EQ. An entry holding neither an int64_t nor a string is left out without a
// word, so a comparison of keys cannot notice it.
std::map<std::string, key_value> store_keys(const gds_helper::property_store_map& store)
{
    std::map<std::string, key_value> keys;
    for (const auto& [key, entry] : store.entries()) {
        if (const auto* number = std::get_if<int64_t>(&entry.value))
            keys.emplace(key, *number);
        else if (const auto* text = std::get_if<std::string>(&entry.value))
            keys.emplace(key, *text);
    }
    return keys;
}

// The help test looks for these two paths in the printed text, and the start option rows expect
// them back where no option replaces them. A path changed here has to be changed in those
// expectations too.
console_defaults test_defaults()
{
    return {"/srv/cache", "/srv/cache/settings.json", {}};
}

// What one run leaves behind. The result is a variant: an int is the exit status of a command line
// that ends the program, console_start_options means that the service would go on to start.
struct parse_outcome {
    gds_service::command_line_result result;
    std::string out;
    std::string err;
    std::map<std::string, key_value> keys;
};

// Each call builds its own instance and streams, so no key or output carries over from one row to
// the next. The keys are read after init_from_args has returned and are copied out, because the
// instance ends with this function.
parse_outcome parse(const std::vector<std::string>& args, const console_defaults& defaults = test_defaults())
{
    recording_service_instance instance;
    std::ostringstream out;
    std::ostringstream err;
    auto result = gds_service::init_from_args(args, instance, defaults, out, err);
    return {std::move(result), out.str(), err.str(), store_keys(instance.system_store())};
}

// Expected for each refused command line below; version and help give 0 instead.
constexpr int usage_error = 2;

TEST(command_line, ending_arguments_give_their_exit_status_and_write_no_key)
{
    struct row {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out_contains;
        const char* mistake = ""; // named in the one usage line on err
    };
    // The rows 8 and -1 sit just outside the accepted levels, 0 to 7. In version_wins_over_debug
    // the other two options are valid and would write log_level, so the row shows that --version
    // ends the run before they take effect.
    const row rows[] = {
        {"version", {"--version"}, 0, {"orv-test-service 9.8.7.6 0123456789abcdef0123456789abcdef01234567\n"}},
        {"version_wins_over_debug", {"--debug", "--version", "--log-level", "3"}, 0, {"orv-test-service 9.8.7.6 "}},
        {"help_flag", {"--help"}, 0, {"Print this help message and exit"}},
        {"help_subcommand", {"help"}, 0, {"Print this help message and exit"}},
        {"log_level_8", {"--log-level", "8"}, usage_error, {}, "--log-level"},
        {"log_level_negative", {"--log-level", "-1"}, usage_error, {}, "--log-level"},
        {"log_level_not_a_number", {"--log-level", "x"}, usage_error, {}, "--log-level"},
        {"missing_prop_init_file", {"--prop-init-file", "/no/such/props.json"}, usage_error, {}, "/no/such/props.json"},
        {"unknown_option", {"--no-such-option"}, usage_error, {}, "--no-such-option"},
        {"log_level_without_value", {"--log-level"}, usage_error, {}, "--log-level"},
        {"log_to_console_maybe", {"--log-to-console", "maybe"}, usage_error, {}, "maybe"},
        {"stray_word", {"start"}, usage_error, {}, "start"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const parse_outcome outcome = parse(r.args);
        // An ASSERT, because std::get<int> on the next line would throw if the start options were
        // held instead.
        ASSERT_TRUE(std::holds_alternative<int>(outcome.result));
        EXPECT_EQ(std::get<int>(outcome.result), r.status);
        for (const std::string& text : r.out_contains) {
            EXPECT_NE(outcome.out.find(text), std::string::npos) << outcome.out;
        }
        // A refused command line writes to err alone. The count of newlines is exactly one, so the
        // usage text and the mistake it names share a single line, and a help text printed in
        // addition would fail the row.
        if (r.status != 0) {
            EXPECT_TRUE(outcome.out.empty()) << outcome.out;
            EXPECT_TRUE(outcome.err.starts_with("usage: orv-test-service [options] (")) << outcome.err;
            EXPECT_NE(outcome.err.find(r.mistake), std::string::npos) << outcome.err;
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        }
        // Holds for the refused rows and for those that end with status 0: the store is left
        // without any key.
        EXPECT_TRUE(outcome.keys.empty());
    }
    // The rows above only search for a text; this compares the whole output, so nothing may stand
    // before or after the version line.
    EXPECT_EQ(parse({"--version"}).out, "orv-test-service 9.8.7.6 0123456789abcdef0123456789abcdef01234567\n");
}

TEST(command_line, help_text_lists_every_option_with_its_text_and_the_default_paths)
{
    const parse_outcome outcome = parse({"--help"});
    // Each text is searched for on its own, so the order of the options and the spacing between
    // them are free, but a line break inserted inside one of these texts fails the test. The last
    // two contain paths from test_defaults(), which shows that the help is made from the defaults
    // passed in.
    for (const char* text : {
             "orv-test-service (version 9.8.7.6)",
             "Print the help text and quit.",
             "Print the version of the executable and exit.",
             "Log at info (2) to the console, unless --log-level or --log-to-console say otherwise.",
             "File to initialize service/cti system-properties. (e.g. log-level)",
             "Log level (default: 5 critical; 0 trace, 1 debug, 2 info, 3 warning, 4 error, 6 off, 7 keeps the "
             "default)",
             "Log file path. File and directories are created when starting.",
             "Log messages to console.",
             "If specified, disables the single instance check.",
             "File for service-settings. (default: '/srv/cache/settings.json').",
             "Directory used for caching GenICam documents. (default: '/srv/cache').",
         })
        EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
}

TEST(command_line, help_subcommand_prints_the_programs_help)
{
    // Not the help of the subcommand itself, which names none of the options.
    const parse_outcome by_subcommand = parse({"help"});
    ASSERT_TRUE(std::holds_alternative<int>(by_subcommand.result));
    EXPECT_EQ(std::get<int>(by_subcommand.result), 0);
    EXPECT_NE(by_subcommand.out.find("--log-level"), std::string::npos) << by_subcommand.out;
    // Equal to the last character, so the two ways of asking for help cannot drift apart.
    EXPECT_EQ(by_subcommand.out, parse({"--help"}).out);
    EXPECT_TRUE(by_subcommand.err.empty());
}

TEST(command_line, options_become_store_keys_and_start_options)
{
    // The keys column is the complete content expected in the store, not a part of it: an option
    // that was not given must leave no key, and options that only affect the start, such as
    // --cache-dir, have an empty map.
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, key_value> keys;
        console_start_options start;
    };
    // Filled by position: the single instance flag, the settings file, then the cache folder. The
    // rows below that spell out their own start options follow the same order.
    const console_start_options defaults{false, "/srv/cache/settings.json", "/srv/cache"};
    // With --debug alone the store gets level 2 and console 1. Adding --log-level 4 and
    // --log-to-console false gives 4 and 0, so the explicit options win over what --debug implies.
    // Switches are stored as the numbers 0 and 1. An empty --serialization-file stays empty and
    // does not fall back to the default path.
    const row rows[] = {
        {"nothing", {}, {}, defaults},
        {"log_level_7_written_unchanged", {"--log-level", "7"}, {{"log_level", int64_t{7}}}, defaults},
        {"log_level_0", {"--log-level", "0"}, {{"log_level", int64_t{0}}}, defaults},
        {"debug_alone", {"--debug"}, {{"log_level", int64_t{2}}, {"service_log_to_console", int64_t{1}}}, defaults},
        {"debug_with_level_4_and_console_false",
         {"--debug", "--log-level", "4", "--log-to-console", "false"},
         {{"log_level", int64_t{4}}, {"service_log_to_console", int64_t{0}}},
         defaults},
        {"log_file", {"--log-file", "/var/log/x.log"}, {{"service_log_file", std::string("/var/log/x.log")}}, defaults},
        {"console_true", {"--log-to-console", "true"}, {{"service_log_to_console", int64_t{1}}}, defaults},
        {"no_single_instance_check", {"--no-single-instance-check"}, {}, {true, defaults.serialization_file, defaults.cache_dir}},
        // The cache folder moves alone: the settings file stays in the default folder.
        {"cache_dir_alone", {"--cache-dir", "/other/cache"}, {}, {false, "/srv/cache/settings.json", "/other/cache"}},
        {"serialization_file", {"--serialization-file", "/etc/s.json"}, {}, {false, "/etc/s.json", "/srv/cache"}},
        {"empty_serialization_file", {"--serialization-file", ""}, {}, {false, "", "/srv/cache"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const parse_outcome outcome = parse(r.args);
        ASSERT_TRUE(std::holds_alternative<console_start_options>(outcome.result)) << outcome.err;
        const auto& start = std::get<console_start_options>(outcome.result);
        // The values are variants, so the kind counts as well as the content: the number 1 does
        // not equal the text "1".
        EXPECT_EQ(outcome.keys, r.keys);
        EXPECT_EQ(start.disable_single_instance_check, r.start.disable_single_instance_check);
        EXPECT_EQ(start.serialization_file, r.start.serialization_file);
        EXPECT_EQ(start.cache_dir, r.start.cache_dir);
        EXPECT_TRUE(outcome.out.empty());
    }
}

TEST(command_line, property_file_is_merged_before_the_options_are_written)
{
    temp_folder folder;
    const auto file = folder / "props.json";
    temp_folder::write(file, R"({"log_level": 3, "service_log_file": "/from/file.log", "extra": "kept"})");

    // The file says level 3 and the option says 1. Getting 1 shows that the option is written
    // after the file is merged; in the other order the file would put 3 back. The keys that no
    // option touches come through from the file.
    const parse_outcome from_option = parse({"--prop-init-file", file.string(), "--log-level", "1"});
    ASSERT_TRUE(std::holds_alternative<console_start_options>(from_option.result));
    EXPECT_EQ(from_option.keys.at("log_level"), key_value(int64_t{1}));
    EXPECT_EQ(from_option.keys.at("service_log_file"), key_value(std::string("/from/file.log")));
    EXPECT_EQ(from_option.keys.at("extra"), key_value(std::string("kept")));

    // The file the environment names is merged the same way, and the option replaces it.
    console_defaults defaults = test_defaults();
    defaults.prop_init_file = file;
    // No arguments at all, so the 3 can only come from the file named in the defaults.
    const parse_outcome from_environment = parse({}, defaults);
    EXPECT_EQ(from_environment.keys.at("log_level"), key_value(int64_t{3}));

    const auto other = folder / "other.json";
    temp_folder::write(other, R"({"log_level": 5})");
    const parse_outcome replaced = parse({"--prop-init-file", other.string()}, defaults);
    EXPECT_EQ(replaced.keys.at("log_level"), key_value(int64_t{5}));
    // The first file holds "extra" and the second does not. Its absence shows that the option's
    // file takes the place of the environment's file; had both been merged one after the other,
    // log_level would still be 5 but "extra" would be there.
    EXPECT_EQ(replaced.keys.count("extra"), 0u);
}

} // namespace
