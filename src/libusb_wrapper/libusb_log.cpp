// libusb log messages -> the program's default log channel.
#include "libusb_wrapper/libusb_log.h"

#include "gds_helper/log/log.h"

namespace libusb_wrapper {

int libusb_log_level_to_log_level(int libusb_level) noexcept
{
    // The two scales run in opposite directions: libusb's numbers grow with detail, the log's with
    // severity.
    switch (libusb_level) {
    case 0: return 6;
    case 1: return 4;
    case 2: return 3;
    case 3: return 2;
    case 4: return 1;
    // Negative levels also end up here.
    default: return 0;
    }
}

std::string_view trim_libusb_message(std::string_view message) noexcept
{
    // "ab\n" becomes "ab", while "a\n" keeps its newline. The result views the caller's characters
    // and must not outlive them.
    if (message.size() > 2 && message.back() == '\n')
        message.remove_suffix(1);
    return message;
}

void forward_libusb_message(libusb_context* /*ctx*/, int libusb_level, const char* message)
{
    // A string_view cannot be made from a null pointer.
    if (message == nullptr)
        return;
    const int level = libusb_log_level_to_log_level(libusb_level);
    if (level == gds_helper::log::level::off)
        return;
    GDS_LOG(level, gds_helper::log::channel::def, "libusb-msg: {}", trim_libusb_message(message));
}

} // namespace libusb_wrapper
