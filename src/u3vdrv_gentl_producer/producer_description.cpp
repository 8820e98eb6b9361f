// The record's values; the source revision comes from the build.
#include "u3vdrv_gentl_producer/producer_description.h"

#include "u3v_device/u3v_package_id.h"

#ifndef ORV_SOURCE_REVISION
// Keeps one compile-time record that describes this producer and hands out a reference to it. The
// define here is only a fallback: a build that sets ORV_SOURCE_REVISION itself takes precedence.
#define ORV_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

namespace u3vdrv::gentl {

namespace {

constexpr std::string_view vendor = "Velmora Optics GmbH";
constexpr std::string_view product_title = "ORV GenTL Driver for USB3Vision Devices";

constexpr gds_service::service_static_info record{
    .package_id = u3vdrv::package_id,
    .version = "1.6.0.894",
    .product_title = product_title,
    .technology_id = "U3V",
    .vendor = vendor,
    .source_revision = ORV_SOURCE_REVISION,
    .version_major = 1,
    .version_minor = 6,
    .version_patch = 0,
    .version_build = 894,
    .program_name = "orv-gentl-u3v-service",
    .pipe_id_override = "",
    .short_id = "orv-u3v",
    .tl_id = u3vdrv::package_id,
    .tl_vendor = vendor,
    .tl_model = product_title,
    .tl_type = "U3V",
};

} // namespace

const gds_service::service_static_info& producer_description() noexcept
{
    // The record has static storage duration, so callers may keep the reference.
    return record;
}

} // namespace u3vdrv::gentl
