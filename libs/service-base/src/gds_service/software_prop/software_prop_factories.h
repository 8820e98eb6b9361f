// The factories of the software properties a device may get, one per slot.
// Each looks at the document being assembled and either adds its features to
// it and returns the new property, or returns nothing (the camera has the
// feature itself, or lacks what the software feature needs). An empty
// factory makes nothing.
#pragma once

#include "gds_service/software_prop/software_prop_base.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>

namespace gds_service {
class device_document_builder;
namespace soft_prop_serialization {
class serializer_object;
}
}

namespace gds_service::software_prop {

/// The slots, in the order the properties are created.
enum class software_prop_slot : std::size_t {
    PolPixelFormatAdjust,
    hook_UserSet,
    GainAuto,
    ExposureAuto,
    IrisAuto,
    FocusAuto,
    BalanceRatioAuto,
    ColorTransformation,
};
inline constexpr std::size_t software_prop_slot_count = 8;

using software_prop_factory = std::function<std::unique_ptr<software_prop_base>(
    device_with_software_props_base&, device_document_builder&, soft_prop_serialization::serializer_object&)>;

/// Indexed by software_prop_slot. The colour-transformation slot is filled by
/// the analog-control features, not by this list.
using software_prop_factories = std::array<software_prop_factory, software_prop_slot_count>;

/// The factories of the properties this service offers.
const software_prop_factories& default_software_prop_factories();

} // namespace gds_service::software_prop
