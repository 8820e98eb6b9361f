// The output format of the producer's processing as the device property
// block names it (a FourCC the service's processed-format features write).
// The block is shared with the service and the camera's other clients, so
// the value is checked before use: a code the producer does not know is
// "none", as 0 is, and the frames keep the camera's format instead of being
// lost as undecodable. An unknown code is logged once, not per frame.
#pragma once

#include <atomic>
#include <cstdint>

namespace gds_producer {

class processed_output_format {
public:
    /// The pixel format (PFNC) of `fourcc`, or 0 for none and for a code
    /// without one. Thread-safe; the log line is written once per new
    /// unknown code.
    std::uint32_t pixel_format(std::uint32_t fourcc) noexcept;

private:
    std::atomic<std::uint32_t> reported_unknown_{0};
};

} // namespace gds_producer
