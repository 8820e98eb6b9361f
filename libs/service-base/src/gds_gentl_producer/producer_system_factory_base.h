// The generic part of the object the GenTL C interface creates when the
// producer library is initialised: the description of the build, the
// process-wide settings (environment overrides and property files in a map,
// and a chain over it), logging and the call-trace mask, the RPC error
// converter, and the creation of the one system on TLOpen, which the
// transport's factory implements.
#pragma once

#include "gds_helper/log/log_settings.h"
#include "gds_helper/property_store_chain.h"
#include "gds_helper/property_store_map.h"
#include "gds_service/service_static_info.h"
#include "gentl_producer/ISystemFactory.h"
#include "gentl_producer/TransportLayerInfo.h"

#include <memory>

namespace gds_helper::log {
class log_control;
}

namespace gds_producer {

class producer_system_factory_base : public GenTL::Producer::ISystemFactory {
public:
    /// Runs the whole set-up; reports no error of its own.
    producer_system_factory_base(const gds_service::service_static_info& description,
                                 const gds_helper::log::log_settings& log_settings);
    ~producer_system_factory_base() override;

    const GenTL::Producer::TransportLayerInfo& transport_layer_info() const override { return tl_info_; }
    const GenTL::Producer::TransportLayerInfo& get_transport_layer_info() const { return tl_info_; }
    GenTL::Expected<std::shared_ptr<GenTL::Producer::ISystem>> make_system() override { return create_system(); }
    /// Drops the factory's reference; the loggers live on with their other owners.
    void release_logging();

    const gds_service::service_static_info& description() const noexcept { return description_; }
    const gds_helper::property_store_ro& property_store() const noexcept { return chain_; }

protected:
    virtual GenTL::Expected<std::shared_ptr<GenTL::Producer::ISystem>> create_system() = 0;

private:
    gds_service::service_static_info description_;
    GenTL::Producer::TransportLayerInfo tl_info_;
    gds_helper::property_store_map map_;
    gds_helper::property_store_chain chain_;
    std::shared_ptr<gds_helper::log::log_control> log_control_;
};

} // namespace gds_producer
