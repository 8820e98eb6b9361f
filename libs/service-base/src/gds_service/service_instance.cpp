// The accessors that reach the program's instance.
#include "gds_service/service_instance.h"

namespace gds_service {

// Forwards each call to the one object behind current_service_instance() and keeps no state here.
// The three getters hand out references, not copies, so changes to the system store are seen by
// every holder.
const service_static_info& service_description() noexcept
{
    return current_service_instance().description();
}

gds_helper::property_store_map& system_property_store() noexcept
{
    return current_service_instance().system_store();
}

const gds_helper::property_store_ro& service_settings_store() noexcept
{
    return current_service_instance().settings_chain();
}

void init_serialization_store(const std::filesystem::path& settings_file, const std::filesystem::path& cache_dir)
{
    current_service_instance().create_prop_store_for_serialization(settings_file, cache_dir);
}

} // namespace gds_service
