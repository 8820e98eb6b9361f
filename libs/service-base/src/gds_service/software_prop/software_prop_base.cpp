// The device links every software property shares.
#include "gds_service/software_prop/software_prop_base.h"

#include "gds_service/device_with_software_props_base.h"

namespace gds_service::software_prop {

software_prop_base::software_prop_base(device_with_software_props_base& device)
    : device_(device), property_block_(device.property_block())
{
}

std::string_view software_prop_base::device_log_id() const
{
    return device_.get_log_id();
}

void software_prop_base::raise_device_event(std::uint64_t event_id)
{
    device_.raise_device_event(event_id, 0);
}

const software_prop_factories& default_software_prop_factories()
{
    // The properties themselves come with their features; until then a
    // camera gets none.
    static const software_prop_factories factories{};
    return factories;
}

} // namespace gds_service::software_prop
