// Command line of the camera emulator runner: which cameras to create, how
// they misbehave, and the command to run among them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "usb_camera/camera_options.h"
#include "usb_camera/faults.h"

namespace u3v_camera_emulator {

struct emulator_options {
    std::vector<usb_camera::camera_options> cameras;
    std::optional<usb_camera::ack_fault> standing_ack_fault;
    bool unresponsive = false;
    std::optional<std::chrono::milliseconds> unplug_after;
    std::optional<std::chrono::milliseconds> replug_after;
    bool quiet = false;
    std::vector<std::string> command;
};

/// Parses the command line; on a usage error or --help, returns the exit code instead.
struct parse_result {
    std::optional<emulator_options> options;
    int exit_code = 0;
};
parse_result parse_command_line(int argc, char** argv);

} // namespace u3v_camera_emulator
