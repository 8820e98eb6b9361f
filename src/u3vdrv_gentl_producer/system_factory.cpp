// Factory set-up and system creation; also the creation function the GenTL
// core calls.
#include "u3vdrv_gentl_producer/system_factory.h"

#include "gds_helper/log/log_settings.h"
#include "gds_service/rpc/service_pipe_id.h"
#include "gentl_producer/SystemFactoryCreation.h"
#include "u3vdrv_gentl_producer/producer_description.h"
#include "u3vdrv_gentl_producer/system_instance.h"
#include "u3vdrv_gentl_producer/u3vdrv_error_converter.h"

namespace u3vdrv::gentl {

system_factory::system_factory()
    : producer_system_factory_base(producer_description(), gds_helper::log::program_log_settings)
{
    register_u3vdrv_error_converter();
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::ISystem>> system_factory::create_system()
{
    auto system = std::make_shared<system_instance>(transport_layer_info());
    // The producer reaches only a service of exactly its own package id and version.
    if (GenTL::Error error = system->connect_to_service(gds_service::rpc::make_service_pipe_id(description()),
                                                        description().program_name);
        error.failed())
        return std::unexpected(std::move(error));
    return system;
}

} // namespace u3vdrv::gentl

GenTL::Producer::ISystemFactory* u3vdrv::gentl::create_system_factory()
{
    return new system_factory();
}
