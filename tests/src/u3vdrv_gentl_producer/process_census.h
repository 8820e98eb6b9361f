// What a test of the producer counts in its own process (threads and open
// descriptors, to see that nothing outlives a close), and the small emulated
// camera those tests stream from.
#pragma once

#include "usb_camera/camera_options.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace gentl_test {

/// Every thread of this process: its id and its name (the comm, 15
/// characters at most).
std::vector<std::pair<std::string, std::string>> process_threads();

/// This process's open descriptors.
std::size_t open_descriptors();

/// A 160 x 120 camera sending a frame every 5 ms: enough traffic for the
/// threads of a test to meet the stream at every step, little to copy.
usb_camera::camera_options small_camera(std::string serial);

} // namespace gentl_test
