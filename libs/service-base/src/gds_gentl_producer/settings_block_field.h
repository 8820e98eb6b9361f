// One atomic read of a field of the camera's shared settings block.
#pragma once

#include "gds_gentl_producer/producer_device_base.h"

namespace gds_producer {

/// A field of the settings block, read as one atomic access: the service's
/// process writes the same bytes.
template <typename T>
T field(T& value) noexcept
{
    return producer_device_base::load_field(value);
}

} // namespace gds_producer
