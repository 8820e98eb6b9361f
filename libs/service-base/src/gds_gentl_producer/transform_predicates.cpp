// The adjustment and automatics predicates on the shared settings block.
#include "gds_gentl_producer/transform_predicates.h"

#include "gds_gentl_producer/producer_device_base.h"
#include "gds_gentl_producer/settings_block_field.h"

#include <algorithm>
#include <cmath>

namespace gds_producer {

namespace {

/// A value that is not a number counts as equal to what it is compared with.
bool differs(float value, float reference) noexcept
{
    return !std::isnan(value) && value != reference;
}


} // namespace

bool adjustments_active(gds_service::device_property_fields& s) noexcept
{
    if (field(s.software_transform_enable) == 0)
        return false;
    const bool white_balance =
        field(s.software_white_balance) != 0 &&
        std::ranges::any_of(s.balance_ratio, [](float& ratio) { return differs(field(ratio), 1.0f); });
    return field(s.tone_mapping_enable) != 0 || field(s.color_transformation_enable) != 0 || field(s.contrast) != 0 ||
           differs(field(s.gamma), 1.0f) || differs(field(s.saturation), 100.0f) || differs(field(s.hue), 0.0f) ||
           field(s.sharpness) != 0 || field(s.denoise) != 0 || white_balance;
}

bool automatics_active(gds_service::device_property_fields& s) noexcept
{
    return field(s.exposure_auto) != 0 || field(s.gain_auto) != 0 || field(s.iris_auto) != 0 ||
           field(s.balance_white_auto_continuous) != 0 || field(s.balance_white_auto_once) != 0 ||
           field(s.focus_auto_requested) != 0 || field(s.focus_run_in_progress) != 0;
}

} // namespace gds_producer
