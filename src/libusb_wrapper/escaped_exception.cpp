// The log line of an exception stopped before it reached libusb.
#include "libusb_wrapper/escaped_exception.h"

#include <exception>

#include "gds_helper/log/log.h"

namespace libusb_wrapper {

void log_escaped_exception(std::string_view escaped_from) noexcept
{
    namespace level = gds_helper::log::level;
    constexpr int log_channel = gds_helper::log::channel::def;
    try {
        throw;
    } catch (const std::exception& failure) {
        GDS_LOG(level::error, log_channel, "{} failed with an exception: {}", escaped_from, failure.what());
    } catch (...) {
        GDS_LOG(level::error, log_channel, "{} failed with an exception of unknown type", escaped_from);
    }
}

} // namespace libusb_wrapper
