// The USB3 Vision device module: the service-backed device with its remote
// port, its data stream and its EVENT_REMOTE_DEVICE slot, into which the
// device's event entries from the service are delivered.
#pragma once

#include "gds_gentl_producer/producer_device_base.h"
#include "u3vdrv_gentl_producer/device_data_stream.h"
#include "u3vdrv_gentl_producer/device_remote_port.h"
#include "u3vdrv_gentl_producer/remote_device_event.h"

#include <memory>

namespace u3vdrv::gentl {

class device_instance final : public gds_producer::producer_device_base {
public:
    /// A new device, opened; or the error of its opening (no device stays behind).
    static GenTL::Expected<std::shared_ptr<device_instance>> create(GenTL::Producer::IInterface& parent,
                                                                    const GenTL::Producer::DeviceInfo& info,
                                                                    GenTL::DEVICE_ACCESS_FLAGS access,
                                                                    gds_producer::notification_registry& registry,
                                                                    ipc_rpc::client_object_handle&& remote_device);

    device_instance(GenTL::Producer::IInterface& parent, const GenTL::Producer::DeviceInfo& info,
                    GenTL::DEVICE_ACCESS_FLAGS access, gds_producer::notification_registry& registry,
                    ipc_rpc::client_object_handle&& remote_device);
    ~device_instance() override;

    GenTL::Error open();
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IDataStream>> OpenDataStreamImpl(const std::string& id) override;
    void deliver_device_event(const gds_ipc_interface::device_event_entry& entry) override;

protected:
    gds_producer::producer_device_remote_port_base* remote_port() override { return remote_port_.get(); }
    gds_producer::device_data_stream_base* data_stream() override { return data_stream_.get(); }

private:
    std::unique_ptr<device_remote_port> remote_port_;
    // Shared with the core's handle map while the consumer has it open.
    std::shared_ptr<device_data_stream> data_stream_;
    GenTL::Producer::EventSourceImpl::event_ptr<remote_device_event> remote_device_event_;
};

} // namespace u3vdrv::gentl
