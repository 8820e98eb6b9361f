// orv-gentl-consumer: loads a GenTL producer file (by path or through
// GENICAM_GENTL64_PATH), lists what it offers and acquires frames with it.
#include "consumer_session.h"
#include "gentl_library.h"
#include "genicam_parser/impl/log_hook.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::int64_t max_frames = 1'000'000'000;
constexpr std::int64_t max_buffers = 10'000;
constexpr std::int64_t max_timeout_ms = 7LL * 24 * 3600 * 1000;

// A command-line mistake: one line naming it, and status 2, as the project's
// other programs and scripts answer.
int refuse_command_line(std::string_view mistake)
{
    std::string reason(mistake);
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    std::cerr << "usage: orv-gentl-consumer [options] (" << reason << "; see --help)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"A small GenTL consumer: lists systems, interfaces and devices of a producer\n"
                 "and acquires frames into its own buffers through the GenTL C functions."};
    std::string cti;
    gentl_consumer::session_options options;
    app.add_option("--cti", cti, "The producer file; default: the first .cti of GENICAM_GENTL64_PATH");
    // Bounded, so that a mistyped number is refused in words instead of
    // wrapping (-1) or asking for terabytes of buffers.
    app.add_option("--frames", options.frames, "Frames to acquire; 0 lists only")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{0}, max_frames));
    app.add_option("--buffers", options.buffers, "Buffers to announce; 0: the stream's minimum")
        ->check(CLI::Range(std::int64_t{0}, max_buffers));
    // 0 would wait for nothing and end every acquisition with no frame.
    app.add_option("--timeout-ms", options.timeout_ms, "Longest wait for all frames")
        ->capture_default_str()
        ->check(CLI::Range(std::int64_t{1}, max_timeout_ms));
    app.add_option("--device", options.device_id, "The device id to open; default: the first listed");
    app.add_flag("--no-close-lib", options.skip_close_lib, "Exit without GCCloseLib");
    app.add_option("--save-png", options.png_directory, "Write every received frame as a PNG file into this folder");
    app.add_flag("--checksum", options.checksum,
                 "Print the sum of each frame's filled bytes (a pass over every byte: costly for large frames)");
    std::vector<std::string> writes;
    app.add_option("--set", writes,
                   "Write a camera feature before acquiring, as Name=Value (repeatable; enumerations by entry name, "
                   "strings as written)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return refuse_command_line(error.what());
    }
    // The parser's own lines (a refused write, a bad node) would come before
    // and around this tool's one line about the same failure: keep them out.
    GenICam::impl::set_log_handler([](const std::source_location&, int, std::string_view) {},
                                   [](int) { return false; });
    for (const std::string& write : writes) {
        const size_t equals = write.find('=');
        if (equals == 0 || equals == std::string::npos)
            return refuse_command_line("--set takes Name=Value, not " + write);
        options.feature_writes.emplace_back(write.substr(0, equals), write.substr(equals + 1));
    }

    auto path = gentl_consumer::find_producer(cti);
    if (!path) {
        std::cerr << "error: " << path.error() << '\n';
        return 2;
    }
    auto library = gentl_consumer::gentl_library::load(*path);
    if (!library) {
        std::cerr << "error: " << library.error() << '\n';
        return 2;
    }
    std::cout << "producer: " << *path << " (" << gentl_consumer::standard_function_count
              << " functions resolved)\n";
    return gentl_consumer::run_session(*library, options, std::cout);
}
