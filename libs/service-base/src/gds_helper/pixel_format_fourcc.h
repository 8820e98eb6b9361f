// Conversion between PFNC pixel-format values (what cameras and GenICam
// documents speak) and the FourCC codes of the image pipeline. The mapping is
// one fixed table scanned in order; where a value appears in several rows the
// first row wins, so the conversions are not inverse to each other for every
// value (two PFNC values share YUY2, and the pipeline-only codes map to 0).
// Pure functions over constant data: callable from any thread.
#pragma once

#include <cstdint>

namespace gds_helper {

/// PFNC value of the first row with this FourCC; 0 when there is none or when
/// the code has no PFNC counterpart.
uint32_t fourcc_to_pixel_format(uint32_t fourcc) noexcept;

/// FourCC of the first row with this PFNC value; 0 when there is none.
uint32_t pixel_format_to_fourcc(uint32_t pixel_format) noexcept;

} // namespace gds_helper
