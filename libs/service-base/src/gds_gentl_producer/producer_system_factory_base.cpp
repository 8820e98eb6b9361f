// The factory's set-up, in the order later steps rely on: the trace mask
// rule writes into the map before logging reads it.
#include "gds_gentl_producer/producer_system_factory_base.h"

#include "gds_gentl_producer/ipc_rpc_error_converter.h"
#include "gds_gentl_producer/producer_globals.h"
#include "gds_gentl_producer/producer_log_settings.h"
#include "gds_helper/log/init_logging.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/property_init.h"
#include "gds_service/rpc/genicam_error_registration.h"
#include "gentl_producer/ApiTrace.h"

namespace gds_producer {

producer_system_factory_base::producer_system_factory_base(const gds_service::service_static_info& description,
                                                           const gds_helper::log::log_settings& log_settings)
    : description_(description),
      tl_info_{
          .id = std::string(description.short_id),
          .vendor_name = std::string(description.vendor),
          .model_name = std::string(description.package_id),
          .version = std::string(description.version),
          .tl_type = std::string(description.technology_id),
          .display_name = std::string(description.product_title),
      }
{
    // The chain keeps a pointer to the map. map_ is declared before chain_, so it is destroyed
    // after it.
    chain_.add_store(&map_);
    register_ipc_rpc_error_converter();
    gds_service::rpc::register_genicam_error_category();
    // The overrides go into the map before anything reads a setting through the chain, so the
    // trace mask and logging below both see them.
    gds_helper::apply_environment_overrides(map_, description_.technology_id);
    set_version_text(description_.package_id, description_.version);
    set_service_program(description_.program_name);
    // Publishes a pointer to a member, valid only as long as this factory lives; the destructor
    // clears it again.
    set_global_property_store(&chain_);
    GenTL::Producer::set_trace_mask(read_producer_log_settings(chain_, map_));
    log_control_ = gds_helper::log::init_logging(chain_, log_settings, false);
    // The loggers are looked up only after init_logging has run with the final settings.
    GenTL::Producer::set_loggers(gds_helper::log::get_logger(gds_helper::log::channel::def),
                                 gds_helper::log::get_logger(gds_helper::log::channel::gentl_producer));
}

// Logging was set up on the chain, so it is let go first; the global pointer is cleared before the
// chain itself is destroyed with the members.
producer_system_factory_base::~producer_system_factory_base()
{
    release_logging();
    set_global_property_store(nullptr);
}

void producer_system_factory_base::release_logging()
{
    // May run more than once: after an early release, the destructor's call finds an empty pointer
    // and does nothing.
    log_control_.reset();
}

} // namespace gds_producer
