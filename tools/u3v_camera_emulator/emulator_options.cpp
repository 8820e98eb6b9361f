// Command-line parsing of the camera emulator runner (CLI11).
#include "emulator_options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "usb_camera/frame_builder.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/u3v_protocol.h"

namespace u3v_camera_emulator {

namespace {

// The largest image the emulated cameras build and send: a frame is built
// whole in memory, and the payload size register holds 32 bits.
constexpr uint64_t largest_payload = uint64_t{1} << 30;

// The most cameras one run serves. umockdev's preload library keeps at most
// 50 open device files per process and aborts the process that opens the
// 51st; the service keeps every camera's file open (it aborted among 51
// cameras), so the runner stays well below that.
constexpr unsigned max_cameras = 40;

// The usage line with the reason a command line is refused.
std::string usage_line(std::string_view reason)
{
    return fmt::format("usage: u3v_camera_emulator [options] -- command [args...] ({}; see --help)\n", reason);
}

// A command line the runner refuses: its usage line, status 2.
parse_result refuse(std::string_view reason)
{
    // The text goes in as an argument, not as the format string, since the reason can hold braces
    // from the user's own words.
    fmt::print(stderr, "{}", usage_line(reason));
    return {std::nullopt, 2};
}

} // namespace

// CLI11 parses first, then come the rules that span several options, then the description file,
// and last one camera_options per camera. The result holds options and status 0, or no options and
// the status to exit with: 0 after --help, 2 after a mistake.
parse_result parse_command_line(int argc, char** argv)
{
    CLI::App app{"Runs a command on an emulated USB bus with emulated USB3 Vision cameras.\n"
                 "The command and its children find the cameras through libusb; the exit\n"
                 "status is the command's.\n\n"
                 "  u3v_camera_emulator [options] [--] command [args...]"};
    // CLI11 stops at the first word that is not one of the runner's options and leaves it and the
    // rest to remaining(), so the command keeps its own options.
    app.prefix_command();
    // Gives CLI11's own errors the same usage line that refuse prints.
    app.failure_message([](const CLI::App*, const CLI::Error& error) { return usage_line(error.what()); });

    unsigned count = 1;
    std::vector<std::string> serials;
    std::vector<std::string> models;
    // An empty text here, like a zero in the numbers below, stands for not given: the camera then
    // keeps the default of camera_options.
    std::string vendor;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string pixel_format = "mono8";
    unsigned frame_interval_ms = 0;
    unsigned response_time_ms = 0;
    bool no_event_interface = false;
    std::string manifest = "plain,zip";
    unsigned ack_delay_ms = 0;
    unsigned pending_ack_ms = 0;
    unsigned unplug_ms = 0;
    unsigned replug_ms = 0;
    bool strict_alignment = false;
    std::string genicam_file;
    emulator_options out;

    app.add_option("-n,--cameras", count,
                   fmt::format("Number of cameras, 1 to {} (default 1, or one per --serial)", max_cameras));
    // One value per occurrence: "--serial A command" runs the command.
    app.add_option("--serial", serials, "Serial number of each camera, in order (repeatable)")->allow_extra_args(false);
    app.add_option("--model", models, "Model name of each camera, in order (repeatable; the last one repeats)")
        ->allow_extra_args(false);
    app.add_option("--vendor", vendor, "Vendor name of every camera");
    // Starting at 1 leaves 0 free as the mark of an option not given.
    app.add_option("--width", width, "Image width in pixels (default 640)")->check(CLI::Range(1u, 65535u));
    app.add_option("--height", height, "Image height in pixels (default 480)")->check(CLI::Range(1u, 65535u));
    app.add_option("--pixel-format", pixel_format, "mono8, mono16, bayer_rg8 or polarized_mono8")
        ->check(CLI::IsMember({"mono8", "mono16", "bayer_rg8", "polarized_mono8"}));
    app.add_option("--frame-interval-ms", frame_interval_ms, "Time between frames while acquiring");
    app.add_option("--response-time-ms", response_time_ms, "Maximum_Device_Response_Time the cameras report");
    app.add_flag("--no-event-interface", no_event_interface, "Cameras without event interface and EIRM");
    const std::map<std::string, usb_camera::manifest_files> manifests = {
        {"plain,zip", usb_camera::manifest_files::plain_and_zip}, {"zip,plain", usb_camera::manifest_files::zip_and_plain},
        {"plain", usb_camera::manifest_files::plain_only}, {"zip", usb_camera::manifest_files::zip_only}};
    // The forms listed contain commas: CLI11's own set check would show them
    // run together in --help.
    const CLI::Validator manifest_forms(
        [&manifests](const std::string& value) {
            // A CLI11 validator answers with an empty text to accept and with the reason to
            // refuse.
            return manifests.contains(value) ? std::string{} : "not one of plain,zip | zip,plain | plain | zip";
        },
        "plain,zip|zip,plain|plain|zip");
    app.add_option("--manifest", manifest, "GenICam files the manifest lists, in order (default plain,zip)")
        ->check(manifest_forms);
    app.add_option("--genicam-file", genicam_file,
                   "Serve this GenICam description (plain XML, or a zip archive holding one)\n"
                   "instead of the cameras' own, in the forms --manifest lists");
    app.add_flag("--strict-alignment", strict_alignment,
                 "READMEM and WRITEMEM only at word addresses and of whole words (status 0x8005 otherwise)");
    app.add_flag("--unresponsive", out.unresponsive, "Cameras take commands but never answer");
    app.add_option("--ack-delay-ms", ack_delay_ms, "Every acknowledge comes this late");
    app.add_option("--pending-ack-ms", pending_ack_ms, "Every command first gets a PENDING_ACK with this timeout");
    app.add_option("--unplug-after-ms", unplug_ms, "Unplug every camera this long after the command started")
        ->check(CLI::Range(1u, std::numeric_limits<unsigned>::max()));
    app.add_option("--replug-after-ms", replug_ms, "Plug them in again this long after the unplug (needs --unplug-after-ms)")
        ->check(CLI::Range(1u, std::numeric_limits<unsigned>::max()));
    app.add_flag("-q,--quiet", out.quiet, "Do not list the cameras on stderr");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help prints the help and ends with 0; any mistake ends with 2.
        return {std::nullopt, app.exit(error) == 0 ? 0 : 2};
    }
    out.command = app.remaining();
    if (!out.command.empty() && out.command.front() == "--") {
        // Only this first "--" is dropped; a later one stays in the command. After it the command
        // may start with a dash, as the check below is skipped.
        out.command.erase(out.command.begin());
    } else if (!out.command.empty() && out.command.front().starts_with("-")) {
        // Without "--" the command starts at the first word that is no
        // option: one that looks like an option is a mistyped one.
        return refuse("unknown option " + out.command.front());
    }
    if (out.command.empty()) {
        return refuse("no command given");
    }
    // Without --cameras the serials set the number: three give 3 cameras, none gives 1. With it,
    // fewer serials are fine, since the loop makes up the rest, but more are refused rather than
    // dropped.
    if (app.count("--cameras") == 0) {
        count = std::max(count, static_cast<unsigned>(serials.size()));
    } else if (serials.size() > count) {
        return refuse(fmt::format("{} serial numbers for {} cameras", serials.size(), count));
    }
    // The default is 1, so 0 can come only from the command line.
    if (count == 0) {
        return refuse("--cameras takes a number from 1");
    }
    // Checked after the serials are counted, so 41 --serial options are refused as well as
    // --cameras 41.
    if (count > max_cameras) {
        return refuse(fmt::format("{} cameras: at most {} (umockdev's preload library keeps at most 50 open device "
                                  "files per process, and a program among the cameras, such as the service, keeps "
                                  "one per camera)",
                                  count, max_cameras));
    }
    if (app.count("--replug-after-ms") != 0 && app.count("--unplug-after-ms") == 0) {
        return refuse("--replug-after-ms needs --unplug-after-ms");
    }

    // Loaded once, before a camera is built, so a file that fails to load ends the run here with
    // one message.
    std::optional<usb_camera::description_file> description;
    if (!genicam_file.empty()) {
        auto loaded = usb_camera::load_description_file(genicam_file);
        if (!loaded) {
            fmt::print(stderr, "u3v_camera_emulator: --genicam-file: {}\n", loaded.error());
            return {std::nullopt, 2};
        }
        description = std::move(*loaded);
    }

    // The keys must match the set --pixel-format accepts: at() throws for a name missing here.
    const std::map<std::string, uint32_t> formats = {{"mono8", usb_camera::u3v::pixel_format::mono8},
                                                     {"mono16", usb_camera::u3v::pixel_format::mono16},
                                                     {"bayer_rg8", usb_camera::u3v::pixel_format::bayer_rg8},
                                                     {"polarized_mono8", usb_camera::u3v::pixel_format::polarized_mono8}};
    const usb_camera::camera_options defaults;
    // The size is checked with the defaults filled in, as one dimension may be given without the
    // other.
    const usb_camera::image_format image{width != 0 ? width : defaults.width, height != 0 ? height : defaults.height,
                                         formats.at(pixel_format)};
    // 65535 x 65535 passes the range checks of both options but needs over 4 billion bytes in
    // mono8, against a limit of 2^30.
    if (usb_camera::payload_size(image) > largest_payload) {
        return refuse(fmt::format("an image of {} x {} {} is larger than the {} MiB a camera sends", image.width,
                                  image.height, pixel_format, largest_payload >> 20));
    }
    for (unsigned i = 0; i < count; ++i) {
        usb_camera::camera_options camera;
        // One --serial A with three cameras gives A, EMU00002 and EMU00003: the number is the
        // camera's position counted from 1.
        camera.serial_number = i < serials.size() ? serials[i] : fmt::format("EMU{:05}", i + 1);
        if (!models.empty()) {
            // The index stops at the last name: two models for four cameras give the first once,
            // then the second three times. The test for an empty list keeps size() - 1 from
            // wrapping.
            camera.model_name = models[std::min<size_t>(i, models.size() - 1)];
        }
        if (!vendor.empty()) {
            camera.vendor_name = vendor;
        }
        if (width != 0) {
            camera.width = width;
            // The maximum is raised to hold the asked width but not lowered by a smaller one; the
            // height below follows the same rule.
            camera.max_width = std::max(camera.max_width, width);
        }
        if (height != 0) {
            camera.height = height;
            camera.max_height = std::max(camera.max_height, height);
        }
        camera.pixel_format = formats.at(pixel_format);
        if (frame_interval_ms != 0) {
            camera.frame_interval = std::chrono::milliseconds{frame_interval_ms};
        }
        if (response_time_ms != 0) {
            camera.maximum_device_response_time_ms = response_time_ms;
        }
        camera.event_interface = !no_event_interface;
        // manifest_forms lets only keys of the map through, and the default text is one of them,
        // so at() finds its entry.
        camera.manifest = manifests.at(manifest);
        camera.strict_alignment = strict_alignment;
        // Copied, not moved, because the next camera needs it too.
        camera.description = description;
        out.cameras.push_back(std::move(camera));
    }
    // Either option creates the fault. With --pending-ack-ms alone the delay is 0; with
    // --ack-delay-ms alone pending_ack stays as ack_fault sets it up.
    if (ack_delay_ms != 0 || pending_ack_ms != 0) {
        usb_camera::ack_fault fault;
        fault.delay = std::chrono::milliseconds{ack_delay_ms};
        if (pending_ack_ms != 0) {
            fault.pending_ack = std::chrono::milliseconds{pending_ack_ms};
        }
        out.standing_ack_fault = fault;
    }
    if (unplug_ms != 0) {
        out.unplug_after = std::chrono::milliseconds{unplug_ms};
        // The replug time counts from the unplug, so it is set only inside this branch; the
        // earlier check has refused it without --unplug-after-ms.
        if (replug_ms != 0) {
            out.replug_after = std::chrono::milliseconds{replug_ms};
        }
    }
    return {std::move(out), 0};
}

} // namespace u3v_camera_emulator
