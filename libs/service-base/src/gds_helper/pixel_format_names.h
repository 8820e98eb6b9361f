// Names of PFNC pixel-format values: the name a GenICam enumeration entry
// carries ("Mono8") and its display name, the PFNC description ("Monochrome
// 8-bit"). The document generator and the polarization feature of the service
// use them, and the producer library will too; the producer's copy differs in
// a few values, so the caller says which of the two tables it wants.
// Pure functions over constant data: callable from any thread, never allocate.
#pragma once

#include <cstdint>

namespace gds_helper {

enum class pixel_name_table {
    service,  ///< the service program's names
    producer, ///< the producer library's names
};

/// The name of the value, or null when the table has none. The text is
/// static and lives as long as the program.
const char* pixel_format_name(uint32_t pixel_format,
                              pixel_name_table table = pixel_name_table::service) noexcept;

/// The display name of the value, or null when the table has none.
const char* pixel_format_display_name(uint32_t pixel_format,
                                      pixel_name_table table = pixel_name_table::service) noexcept;

} // namespace gds_helper
