// Opening a USB3 Vision device and delivering its events.
#include "u3vdrv_gentl_producer/device_instance.h"

#include "gentl_producer/HandleMap.h"
#include "gentl_producer/LibraryState.h"

namespace u3vdrv::gentl {

GenTL::Expected<std::shared_ptr<device_instance>> device_instance::create(
    GenTL::Producer::IInterface& parent, const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS access,
    gds_producer::notification_registry& registry, ipc_rpc::client_object_handle&& remote_device)
{
    auto device = std::make_shared<device_instance>(parent, info, access, registry, std::move(remote_device));
    if (GenTL::Error error = device->open(); error.failed())
        return std::unexpected(std::move(error));
    return device;
}

device_instance::device_instance(GenTL::Producer::IInterface& parent, const GenTL::Producer::DeviceInfo& info,
                                 GenTL::DEVICE_ACCESS_FLAGS access, gds_producer::notification_registry& registry,
                                 ipc_rpc::client_object_handle&& remote_device)
    : producer_device_base(parent, info, access, registry, std::move(remote_device)),
      remote_device_event_(*this, GenTL::EVENT_REMOTE_DEVICE, [] { return std::make_shared<remote_device_event>(); })
{
}

device_instance::~device_instance()
{
    // No notification may run into a device that is half gone.
    release_notifications();
    // The stream reads and writes the camera's stream registers through the
    // remote port: it stops and leaves the handle map before the port goes.
    if (data_stream_) {
        (void)CloseDataStream(*data_stream_);
        data_stream_.reset();
    }
    if (remote_port_) {
        GenTL::Producer::handle_map().remove(
            GenTL::Producer::HandleMap::handle_of(static_cast<const GenTL::Producer::IHandleTarget&>(*remote_port_)));
        remote_port_.reset();
    }
}

GenTL::Error device_instance::open()
{
    if (GenTL::Error error = init(); error.failed())
        return error;
    auto urls = get_url_info_list();
    if (!urls)
        return urls.error();
    auto port = std::make_unique<device_remote_port>(*this, remote_device_handle(), device_info(), *urls);
    if (GenTL::Error error = port->init(); error.failed())
        return error;
    remote_port_ = std::move(port);
    auto stream = std::make_shared<device_data_stream>(*this, remote_port_->device_interface(), make_data_stream_id());
    if (GenTL::Error error = stream->open_usb_stream(); error.failed())
        return error;
    data_stream_ = std::move(stream);
    watch_service_loss();
    return {};
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::IDataStream>> device_instance::OpenDataStreamImpl(const std::string&)
{
    return data_stream_;
}

void device_instance::deliver_device_event(const gds_ipc_interface::device_event_entry& entry)
{
    // Held across the hand-over: an event the consumer unregisters meanwhile stays alive until it ends.
    const std::shared_ptr<remote_device_event> event = remote_device_event_.get();
    if (!event)
        return;
    if (!entry.data.empty())
        event->push_packet(entry.data);
    else
        event->report_software_event(entry.event_id, entry.timestamp);
}

} // namespace u3vdrv::gentl
