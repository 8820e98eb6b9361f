// Checking the processed output format read from the property block.
#include "gds_gentl_producer/processed_output_format.h"

#include "gds_helper/log/log.h"
#include "gds_helper/pixel_format_fourcc.h"

namespace gds_producer {

// Turns a FourCC from the settings into a pixel format, with 0 meaning none, and warns when a
// non-zero code has no format.
std::uint32_t processed_output_format::pixel_format(std::uint32_t fourcc) noexcept
{
    if (fourcc == 0)
        return 0;
    const std::uint32_t format = gds_helper::fourcc_to_pixel_format(fourcc);
    // Only the last unknown code is kept. Frames repeating it stay silent, even after a valid code
    // in between, because a found format skips the exchange.
    if (format == 0 && reported_unknown_.exchange(fourcc, std::memory_order_relaxed) != fourcc)
        GDS_LOG(gds_helper::log::level::warn, gds_helper::log::channel::def,
                "Unknown processed output format 0x{:08x} in the device's settings; frames are delivered in the "
                "camera's format.",
                fourcc);
    return format;
}

} // namespace gds_producer
