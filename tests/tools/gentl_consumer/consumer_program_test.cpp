// The test consumer as users run it: a separate process that loads the test
// producer file by path or through GENICAM_GENTL64_PATH, resolves all 57
// functions, lists the modules, acquires frames into its own buffers (the
// stream started first, stopped through EventKill, geometry from BUFFER_INFO)
// and may exit without GCCloseLib. Each run is bounded by `timeout`.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// What one run left behind. Output holds standard output and standard error together, in the order
// they reached the pipe.
struct run_result {
    // Stays -1 when the shell could not be started or did not exit normally. No exit status is
    // negative, so such a run cannot match the 0, 1 or 2 a test expects.
    int exit_code = -1;
    std::string output;
};

/// Runs the consumer with `arguments` (and `environment` assignments in front), at most 60 s.
run_result run_consumer(const std::string& arguments, const std::string& environment = {})
{
    // The environment text lands among env's own arguments, so it can be an assignment or an
    // option such as "-u NAME". A shell splits the whole line, so paths passed in must hold no
    // spaces or shell characters. When the time is up, timeout exits with 124, which differs from
    // the statuses the tests expect.
    const std::string command =
        fmt::format("env {} timeout 60 {} {} 2>&1", environment, ORV_GENTL_CONSUMER, arguments);
    run_result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> chunk;
    // Reads until the pipe's end, before pclose waits for the process: a run that prints more than
    // the pipe holds would otherwise block on its output and not finish.
    while (size_t read = std::fread(chunk.data(), 1, chunk.size(), pipe))
        result.output.append(chunk.data(), read);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// The byte sum of test-pattern frame `frame_id` (64 × 48 Mono8, (x + y + id) & 0xFF).
uint32_t pattern_sum(uint64_t frame_id)
{
    // Worked out here independently of the program under test. Frame 1 runs from 1 at the first
    // pixel to 63 + 47 + 1 = 111 at the last, with mean 56, so its sum is 3072 * 56 = 172032.
    // Values wrap past 255 from frame 146 on. At most 3072 * 255 = 783360, the sum fits 32 bits.
    uint32_t sum = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            sum += static_cast<uint8_t>((x + y + frame_id) & 0xFF);
    return sum;
}

// A literal search, so brackets and dots in the expected texts need no escaping.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(gentl_consumer_program, acquires_frames_from_a_producer_given_by_path)
{
    // Six frames with five buffers: the sixth has to arrive in a buffer that already held a frame,
    // so the run also covers giving buffers back.
    const run_result run = run_consumer(fmt::format("--cti {} --frames 6 --checksum", ORV_GENTL_TEST_CTI));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The newline added to each text pins the end of its line, so a sum with extra digits does not
    // pass. Neither the start of the line nor the order of the lines is checked. The payload of
    // 3072 is 64 * 48 pixels of one byte.
    for (const std::string& line : {
             fmt::format("producer: {} (57 functions resolved)", ORV_GENTL_TEST_CTI),
             std::string("interface[0]: if0"),
             std::string("  device[0]: dev0 vendor=Test Vendor model=Model dev0"),
             std::string("opened device dev0"),
             std::string("  stream features: StreamID=dev0/Stream0 StreamType=U3V StreamBufferHandlingMode=OldestFirst "
                         "StreamAnnounceBufferMinimum=5"),
             std::string("stream dev0/Stream0: payload 3072 bytes, 5 buffers"),
             std::string("multi-part: DSGetNumBufferParts answered -1003 (not implemented); geometry from BUFFER_INFO"),
             fmt::format("frame 1: id=1 width=64 height=48 format=0x1080001 size_filled=3072 sum={}", pattern_sum(1)),
             fmt::format("frame 6: id=6 width=64 height=48 format=0x1080001 size_filled=3072 sum={}", pattern_sum(6)),
             std::string("stopped: EventKill ended the waiting EventGetData (-1012)"),
             std::string("revoked 5 of 5 buffers"),
             std::string("received 6 of 6 frames"),
         })
        EXPECT_TRUE(contains(run.output, line + "\n")) << "missing: " << line << "\n" << run.output;
    EXPECT_FALSE(contains(run.output, "error:")) << run.output;
}

TEST(gentl_consumer_program, finds_the_producer_through_the_search_path_and_exits_without_close)
{
    const std::string folder = std::filesystem::path(ORV_GENTL_TEST_CTI).parent_path().string();
    // The folder that does not exist comes first, so the search has to go on past it to reach the
    // producer. Seven buffers differ from the five seen without the option, which shows that the
    // count is taken from the command line.
    const run_result run =
        run_consumer("--frames 2 --buffers 7 --no-close-lib", fmt::format("GENICAM_GENTL64_PATH=/nonexistent:{}", folder));
    // A crash or a hang while leaving with the library still open would give another status.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "(57 functions resolved)")) << run.output;
    EXPECT_TRUE(contains(run.output, "payload 3072 bytes, 7 buffers")) << run.output;
    EXPECT_TRUE(contains(run.output, "received 2 of 2 frames")) << run.output;
    EXPECT_TRUE(contains(run.output, "leaving without GCCloseLib")) << run.output;
    // The byte sum is a pass over every byte: only when asked for.
    EXPECT_TRUE(contains(run.output, "frame 2: id=2 width=64 height=48 format=0x1080001 size_filled=3072\n"))
        << run.output;
}

TEST(gentl_consumer_program, lists_only_when_no_frames_are_asked_for)
{
    const run_result run = run_consumer(fmt::format("--cti {} --frames 0", ORV_GENTL_TEST_CTI));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The second device shows that the listing goes beyond the first one, which the acquiring test
    // covers.
    EXPECT_TRUE(contains(run.output, "  device[1]: dev1 vendor=Test Vendor")) << run.output;
    EXPECT_FALSE(contains(run.output, "opened device")) << run.output;
}

TEST(gentl_consumer_program, refuses_what_is_not_a_complete_producer)
{
    // The name only labels failures. The environment goes in front of the command, and the text is
    // a part of the expected message, not all of it.
    struct row {
        const char* name;
        std::string arguments;
        std::string environment;
        const char* text;
    };
    // The first library does load, so it fails at resolving the functions, while the second row
    // fails at loading. The last two rows leave out --cti, since the search path would otherwise
    // not be consulted; unsetting the variable keeps a value inherited from the test's own
    // environment out of the last one.
    for (const row& r : {row{"a library without the functions", "--cti libm.so.6", "", "missing: GCGetInfo, "},
                         row{"no such file", "--cti /nonexistent/x.cti", "", "cannot load /nonexistent/x.cti"},
                         row{"nothing on the search path", "", "GENICAM_GENTL64_PATH=/nonexistent",
                             "no .cti file in any folder of GENICAM_GENTL64_PATH (/nonexistent): give the producer "
                             "file with --cti"},
                         // Right after an install, before the login shell that sets it.
                         row{"no search path", "", "-u GENICAM_GENTL64_PATH",
                             "GENICAM_GENTL64_PATH is not set: log in again after an install (the login shell sets "
                             "it) or give the producer file with --cti"},
}) {
        const run_result run = run_consumer(r.arguments, r.environment);
        // Status 2 stands for a run refused before any grab; a grab that fell short gives 1 in the
        // tests below.
        EXPECT_EQ(run.exit_code, 2) << r.name << "\n" << run.output;
        EXPECT_TRUE(contains(run.output, r.text)) << r.name << "\n" << run.output;
    }
}

TEST(gentl_consumer_program, a_picture_it_could_not_save_fails_the_run_and_names_the_folder)
{
    // A full disk for two of the pictures: their names lead to /dev/full, where every write fails.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "consumer-full-disk";
    // Links left by an interrupted run would make create_symlink throw, because the names already
    // exist. Removing the folder deletes the links themselves, not /dev/full.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The link names must match the file names the consumer gives its pictures, or the writes
    // would not reach /dev/full.
    std::filesystem::create_symlink("/dev/full", folder / "frame-2.png");
    std::filesystem::create_symlink("/dev/full", folder / "frame-5.png");
    const run_result run =
        run_consumer(fmt::format("--cti {} --frames 6 --save-png {}", ORV_GENTL_TEST_CTI, folder.string()));
    // All six frames arrive, yet the status is 1: pictures that were not saved count as a failure
    // of their own.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "received 6 of 6 frames\n")) << run.output;
    EXPECT_TRUE(contains(run.output, fmt::format("  saved {}/frame-1.png\n", folder.string()))) << run.output;
    EXPECT_TRUE(contains(run.output, fmt::format("  not saved: {}/frame-2.png: ", folder.string()))) << run.output;
    // A count of two shows that saving went on after frame 2 failed. The system's reason after the
    // colon is left open.
    EXPECT_TRUE(contains(run.output, fmt::format("error: 2 of 6 pictures were not saved in {}: ", folder.string())))
        << run.output;
    EXPECT_TRUE(contains(run.output, ": make room there, or give --save-png a folder that can be written\n"))
        << run.output;

    // A folder that cannot be made at all: refused before the grab, with the remedy.
    const std::filesystem::path below_a_file = folder / "frame-1.png" / "pictures";
    // Relies on the first run having saved frame-1.png as a regular file: no folder can be made
    // below a file, not even by root, whom folder permissions would not stop.
    const run_result refused =
        run_consumer(fmt::format("--cti {} --frames 2 --save-png {}", ORV_GENTL_TEST_CTI, below_a_file.string()));
    EXPECT_EQ(refused.exit_code, 2) << refused.output;
    EXPECT_TRUE(contains(refused.output, fmt::format("error: cannot create {}: ", below_a_file.string())))
        << refused.output;
    EXPECT_TRUE(contains(refused.output, " (give --save-png a folder that can be made and written)\n"))
        << refused.output;
    std::filesystem::remove_all(folder);
}

TEST(gentl_consumer_program, a_grab_ended_by_the_timeout_says_so_and_names_the_option)
{
    // A millisecond for a million frames: the time runs out whatever the machine's load.
    const run_result run = run_consumer(fmt::format("--cti {} --frames 1000000 --timeout-ms 1", ORV_GENTL_TEST_CTI));
    // How many frames arrive within the millisecond varies, so the status and the message are
    // checked but no count.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(contains(run.output, "error: the grab ended after --timeout-ms 1 (the longest wait for all 1000000 "
                                     "frames together): give a longer --timeout-ms"))
        << run.output;
    // All frames in time: no such line.
    const run_result complete = run_consumer(fmt::format("--cti {} --frames 2", ORV_GENTL_TEST_CTI));
    EXPECT_EQ(complete.exit_code, 0) << complete.output;
    EXPECT_FALSE(contains(complete.output, "--timeout-ms")) << complete.output;
}

TEST(gentl_consumer_program, command_line_mistakes_give_one_usage_line_and_status_2_before_anything_is_loaded)
{
    struct row {
        const char* arguments;
        const char* text;
    };
    // A negative count would wrap to 2^64 - 1; a huge buffer count would ask
    // for terabytes.
    for (const row& r : {row{"--frames -1", "--frames: Value -1 not in range 0 to 1000000000"},
                         row{"--frames 1000000001", "--frames: Value 1000000001 not in range 0 to 1000000000"},
                         row{"--frames 99999999999999999999", "--frames"},
                         row{"--frames", "--frames"},
                         row{"--buffers 100000000", "--buffers: Value 100000000 not in range 0 to 10000"},
                         row{"--buffers -2", "--buffers: Value -2 not in range 0 to 10000"},
                         row{"--timeout-ms -5", "--timeout-ms: Value -5 not in range 1 to 604800000"},
                         row{"--timeout-ms 0", "--timeout-ms: Value 0 not in range 1 to 604800000"},
                         row{"--bogus", "--bogus"},
                         row{"--set Width", "--set takes Name=Value, not Width"},
                         row{"--set =5", "--set takes Name=Value, not =5"}}) {
        // The producer file is a valid one, so the mistake in the row is what has to cause the
        // refusal.
        const run_result run = run_consumer(fmt::format("--cti {} {}", ORV_GENTL_TEST_CTI, r.arguments));
        EXPECT_EQ(run.exit_code, 2) << r.arguments << "\n" << run.output;
        EXPECT_TRUE(run.output.starts_with("usage: orv-gentl-consumer [options] (")) << r.arguments << "\n" << run.output;
        // Rows whose text is just the option's name leave the parser's wording open. One of them,
        // 99999999999999999999, is above 2^64 - 1 (about 1.8 * 10^19) and fits no 64-bit integer.
        EXPECT_TRUE(contains(run.output, r.text)) << r.arguments << "\n" << run.output;
        // Together with the check of the start, a single newline means the usage line is the whole
        // output: the reason stands inside it, and no "producer:" line was printed.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << r.arguments << "\n" << run.output;
    }
}

} // namespace
