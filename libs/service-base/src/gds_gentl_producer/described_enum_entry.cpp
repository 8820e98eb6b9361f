// The enumeration entry the producer's own module documents list.
#include "gds_gentl_producer/described_enum_entry.h"

namespace gds_producer {

genicam_gen::EnumEntry described_enum_entry(const char* name, int64_t value, const char* description)
{
    genicam_gen::EnumEntry entry;
    entry.Name = name;
    entry.DisplayName = name;
    entry.Description = description;
    entry.Value = value;
    entry.Symbolic = name;
    return entry;
}

} // namespace gds_producer
