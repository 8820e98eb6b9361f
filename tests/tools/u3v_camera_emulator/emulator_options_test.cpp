// The camera emulator runner's command line: what it makes of good options,
// and the one usage line with status 2 for each mistake (a mistyped option
// is never run as the command, a camera size is never replaced silently).
#include "emulator_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using u3v_camera_emulator::parse_command_line;
using u3v_camera_emulator::parse_result;

// What one call of the parser left behind. Both streams are kept apart because a refusal has to
// appear on stderr, while the help text has to appear on stdout.
struct parsed_line {
    parse_result result;
    std::string errors;
    std::string output;
};

parsed_line parse(std::initializer_list<const char*> arguments)
{
    // The first word takes the place of the program name, so the arguments under test start at
    // index 1 as they would in main.
    std::vector<std::string> words{"u3v_camera_emulator"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of `words`, so that vector must be complete before the
    // loop and must stay unchanged until the parser has returned.
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    // C and C++ promise main a null pointer at argv[argc]. It is not counted in the argc passed
    // below: for "--help" alone argc is 2 and argv holds three pointers.
    argv.push_back(nullptr);
    // GoogleTest allows one capture per stream at a time, so each parse has to end both captures
    // by fetching their text before the next parse starts.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    parsed_line line;
    line.result = parse_command_line(static_cast<int>(words.size()), argv.data());
    line.output = testing::internal::GetCapturedStdout();
    line.errors = testing::internal::GetCapturedStderr();
    return line;
}

TEST(emulator_options, mistakes_end_with_one_usage_line_and_status_2)
{
    // The initializer_list member does not own its strings' array. The arrays live as long as
    // `cases` because the rows are brace-initialised in place; rows built elsewhere and copied in
    // would point at arrays that are gone.
    struct refused {
        const char* name;
        std::initializer_list<const char*> arguments;
        const char* reason;
    };
    // Each reason is a fragment that must occur in the usage line. In the oversized image both
    // sides are within 16 bits, so the product has to be checked: 65535 x 65535 pixels of 2 bytes
    // are 8,589,672,450 bytes, against 1,073,741,824 in 1024 MiB. The long serial row passes no
    // --cameras, so the limit of 40 must also hold for a count taken from the serial numbers.
    const refused cases[] = {
        {"unknown option before the command", {"--bogus", "true"}, "unknown option --bogus"},
        {"no command", {"-q"}, "no command given"},
        {"more serial numbers than cameras", {"--cameras", "1", "--serial", "A", "--serial", "B", "true"},
         "2 serial numbers for 1 cameras"},
        {"zero width", {"--width", "0", "true"}, "--width"},
        {"zero height", {"--height", "0", "--", "true"}, "--height"},
        {"width beyond 16 bits", {"--width", "65536", "true"}, "--width"},
        {"image beyond what a camera sends", {"--width", "65535", "--height", "65535", "--pixel-format", "mono16", "true"},
         "is larger than the 1024 MiB a camera sends"},
        {"replug without unplug", {"--replug-after-ms", "100", "true"}, "--replug-after-ms needs --unplug-after-ms"},
        {"zero unplug time", {"--unplug-after-ms", "0", "true"}, "--unplug-after-ms"},
        {"unknown manifest", {"--manifest", "plain,plain", "true"}, "--manifest"},
        {"no camera", {"--cameras", "0", "true"}, "--cameras"},
        {"more cameras than the emulation serves", {"--cameras", "41", "true"}, "41 cameras: at most 40 (umockdev"},
        {"more serial numbers than the emulation serves",
         {"--serial", "1", "--serial", "2", "--serial", "3", "--serial", "4", "--serial", "5", "--serial", "6",
          "--serial", "7", "--serial", "8", "--serial", "9", "--serial", "10", "--serial", "11", "--serial", "12",
          "--serial", "13", "--serial", "14", "--serial", "15", "--serial", "16", "--serial", "17", "--serial", "18",
          "--serial", "19", "--serial", "20", "--serial", "21", "--serial", "22", "--serial", "23", "--serial", "24",
          "--serial", "25", "--serial", "26", "--serial", "27", "--serial", "28", "--serial", "29", "--serial", "30",
          "--serial", "31", "--serial", "32", "--serial", "33", "--serial", "34", "--serial", "35", "--serial", "36",
          "--serial", "37", "--serial", "38", "--serial", "39", "--serial", "40", "--serial", "41", "true"},
         "41 cameras: at most 40"},
        {"negative camera count", {"--cameras", "-1", "true"}, "--cameras"},
        {"width not a number", {"--width", "wide", "true"}, "--width"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto line = parse(c.arguments);
        EXPECT_FALSE(line.result.options);
        EXPECT_EQ(line.result.exit_code, 2);
        EXPECT_TRUE(line.errors.starts_with("usage: u3v_camera_emulator")) << line.errors;
        EXPECT_NE(line.errors.find(c.reason), std::string::npos) << line.errors;
        // The first newline must also be the last character. For empty text both sides would be
        // the same huge value, so it is the prefix check above that catches a silent refusal.
        EXPECT_EQ(line.errors.find('\n'), line.errors.size() - 1) << "not one line: " << line.errors;
    }
}

TEST(emulator_options, cameras_follow_the_options)
{
    {
        SCOPED_TRACE("one serial number per camera, the count from them");
        // The "--" ends the runner's options, so "--flag" belongs to the command and is not
        // refused as unknown.
        const auto line = parse({"--serial", "A", "--serial", "B", "--", "probe", "--flag"});
        // An ASSERT, not an EXPECT: the lines below dereference the optional, which is undefined
        // when it is empty. The usage line is printed to show why parsing failed.
        ASSERT_TRUE(line.result.options) << line.errors;
        const auto& options = *line.result.options;
        ASSERT_EQ(options.cameras.size(), 2u);
        EXPECT_EQ(options.cameras[0].serial_number, "A");
        EXPECT_EQ(options.cameras[1].serial_number, "B");
        EXPECT_EQ(options.command, (std::vector<std::string>{"probe", "--flag"}));
    }
    {
        SCOPED_TRACE("fewer serial numbers than cameras: the rest numbered");
        const auto line = parse({"--cameras", "3", "--serial", "A", "true"});
        ASSERT_TRUE(line.result.options) << line.errors;
        const auto& cameras = line.result.options->cameras;
        ASSERT_EQ(cameras.size(), 3u);
        EXPECT_EQ(cameras[0].serial_number, "A");
        // Generated numbers follow the camera's place counted from one, not the count of unnamed
        // cameras: index 2 gives EMU00003 although it is the second one without a number.
        EXPECT_EQ(cameras[2].serial_number, "EMU00003");
        EXPECT_EQ(line.result.options->command, (std::vector<std::string>{"true"}));
    }
    {
        SCOPED_TRACE("the smallest image");
        // The lower bound from its good side: 1 is accepted here, and 0 is refused among the
        // mistakes above.
        const auto line = parse({"--width", "1", "--height", "1", "true"});
        ASSERT_TRUE(line.result.options) << line.errors;
        EXPECT_EQ(line.result.options->cameras.at(0).width, 1u);
        EXPECT_EQ(line.result.options->cameras.at(0).height, 1u);
    }
    {
        SCOPED_TRACE("unplug and replug");
        const auto line = parse({"--unplug-after-ms", "50", "--replug-after-ms", "70", "--manifest", "zip,plain", "true"});
        ASSERT_TRUE(line.result.options) << line.errors;
        EXPECT_EQ(line.result.options->unplug_after, std::chrono::milliseconds{50});
        EXPECT_EQ(line.result.options->replug_after, std::chrono::milliseconds{70});
        EXPECT_EQ(line.result.options->cameras.at(0).manifest, usb_camera::manifest_files::zip_and_plain);
    }
}

TEST(emulator_options, help_names_each_manifest_form_once)
{
    const auto line = parse({"--help"});
    EXPECT_FALSE(line.result.options);
    // Help also yields no options to run, but it is no mistake: the status is 0 and the text goes
    // to stdout.
    EXPECT_EQ(line.result.exit_code, 0);
    EXPECT_NE(line.output.find("plain,zip|zip,plain|plain|zip"), std::string::npos) << line.output;
    // The forms contain commas themselves, so a list joined by commas could not be told apart into
    // its forms; they have to be separated by bars.
    EXPECT_EQ(line.output.find("{plain,zip,zip,plain"), std::string::npos) << line.output;
}

} // namespace
