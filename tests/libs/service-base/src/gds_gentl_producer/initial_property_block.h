// A device property block holding the values the service writes before any camera runs.
#pragma once

#include "gds_service/device_property_block.h"

namespace gds_producer_test {

inline gds_service::device_property_fields initial_block()
{
    gds_service::device_property_fields block{};
    gds_service::device_property_block::write_initial_values(block);
    return block;
}

} // namespace gds_producer_test
