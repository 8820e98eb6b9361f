// Error codes as log text.
#include "libusb_wrapper/error_code_text.h"

#include <fmt/format.h>

namespace libusb_wrapper {

std::string error_code_text(const std::error_code& code)
{
    return fmt::format("\"{}\" ({},{})", code.message(), code.category().name(), code.value());
}

} // namespace libusb_wrapper
