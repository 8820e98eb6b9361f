// Functions that libusb calls (transfer completions, hot-plug and log
// callbacks) must never let an exception unwind into its C frames: each
// catches everything and reports it here instead.
#pragma once

#include <string_view>

namespace libusb_wrapper {

// Logs the exception being handled at error level on the default channel,
// naming the function it escaped from. Call only inside a catch block.
void log_escaped_exception(std::string_view escaped_from) noexcept;

} // namespace libusb_wrapper
