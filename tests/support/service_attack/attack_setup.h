// What a program that lets other users attack its sandboxed service sets up
// first: the sandbox opened to them, a camera whose large reads attack 4
// makes, and the ids of the adapter and cameras the attacks are aimed at.
#pragma once

#include "support/service_process/service_client.h"
#include "usb_camera/camera_options.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace service_attack {

/// Lets other users reach the sandbox's socket below `root`.
void open_to_others(const std::filesystem::path& root);

/// A camera whose description, served plain, is padded so that a read of
/// `readable` bytes at its address is one the camera answers.
usb_camera::camera_options large_description_camera(std::string serial, std::uint64_t readable);

/// The id of the first adapter the service lists on `system` (bounded wait
/// for discovery); empty when none.
std::string first_adapter(service_test::service_client& client, std::uint64_t system);

/// The id of the camera `serial` on `interface` (bounded wait for
/// discovery); empty when it is not found.
std::string find_camera(service_test::service_client& client, std::uint64_t interface, std::string_view serial);

} // namespace service_attack
