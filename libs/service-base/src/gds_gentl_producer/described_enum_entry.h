// The enumeration entry the producer's own module documents list: name,
// display name and symbol alike, with a description.
#pragma once

#include "genicam_gen/enumeration.h"

#include <cstdint>

namespace gds_producer {

genicam_gen::EnumEntry described_enum_entry(const char* name, int64_t value, const char* description);

} // namespace gds_producer
