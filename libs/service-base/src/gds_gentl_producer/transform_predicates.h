// Two questions every frame asks of a camera's shared settings block: do the
// software adjustments want to touch the image, and does any software
// automatic want to see it. The delivery path and the image transform ask
// them alike, so a frame is never sent to a thread for work nobody does.
#pragma once

#include "gds_service/device_property_block.h"

namespace gds_producer {

/// The software transform is on and at least one adjustment differs from its
/// neutral value (a float that is not a number counts as neutral).
bool adjustments_active(gds_service::device_property_fields& settings) noexcept;

/// Any software automatic is on, asked for or running.
bool automatics_active(gds_service::device_property_fields& settings) noexcept;

} // namespace gds_producer
