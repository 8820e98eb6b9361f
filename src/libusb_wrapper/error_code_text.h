// How an error code appears in log lines: "\"<message>\" (<category>,<value>)".
#pragma once

#include <string>
#include <system_error>

namespace libusb_wrapper {

std::string error_code_text(const std::error_code& code);

} // namespace libusb_wrapper
