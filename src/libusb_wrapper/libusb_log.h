// How libusb's own messages enter the program's log: level mapping and the
// trimming of libusb's line ends.
#pragma once

#include <string_view>

struct libusb_context;

namespace libusb_wrapper {

// libusb 0 none, 1 error, 2 warning, 3 info, 4 debug -> 6 off, 4, 3, 2, 1;
// anything higher -> 0 trace.
int libusb_log_level_to_log_level(int libusb_level) noexcept;

// Drops one trailing newline from messages longer than 2 characters.
std::string_view trim_libusb_message(std::string_view message) noexcept;

// Installed with libusb_set_log_cb for one context.
void forward_libusb_message(libusb_context* ctx, int libusb_level, const char* message);

} // namespace libusb_wrapper
