// A service-backed device without a service: its settings block is the
// private copy, and the stream channel it hands out is granted or refused as
// the test says, so a data stream's acquisition runs without a connection.
#pragma once

#include "gds_gentl_producer/notification_registry.h"
#include "gds_gentl_producer/producer_device_base.h"

#include "stub_modules.h"

#include <atomic>
#include <memory>

namespace gds_producer_test {

// Constructed before the device, which keeps references to both.
struct offline_device_parts {
    gentl_test::stub_interface interface;
    gds_producer::notification_registry registry{{}};
};

class offline_device final : private offline_device_parts, public gds_producer::producer_device_base {
public:
    offline_device()
        : producer_device_base(interface, info(), GenTL::DEVICE_ACCESS_CONTROL, registry,
                               ipc_rpc::client_object_handle())
    {
    }

    GenTL::Expected<ipc_rpc::client_object_handle> acquire_stream_channel() override
    {
        if (refuse_stream_channel.load())
            return std::unexpected(GenTL::Error(GenTL::GC_ERR_ACCESS_DENIED, "refused by the test"));
        stream_channels_granted.fetch_add(1);
        return ipc_rpc::client_object_handle();
    }
    GenTL::Expected<std::shared_ptr<GenTL::Producer::IDataStream>> OpenDataStreamImpl(const std::string&) override
    {
        return std::unexpected(GenTL::Error(GenTL::GC_ERR_NOT_IMPLEMENTED, ""));
    }

    std::atomic<bool> refuse_stream_channel{false};
    std::atomic<int> stream_channels_granted{0};

protected:
    gds_producer::producer_device_remote_port_base* remote_port() override { return nullptr; }
    void deliver_device_event(const gds_ipc_interface::device_event_entry&) override {}

private:
    static GenTL::Producer::DeviceInfo info()
    {
        GenTL::Producer::DeviceInfo made;
        made.id = "offline device";
        made.model_name = "model";
        return made;
    }
};

} // namespace gds_producer_test
