// The device module's info answers, remote port, data streams and events.
#include "gentl_producer/DeviceImpl.h"

#include "gentl_producer/ErrorNames.h"
#include "gentl_producer/HandleMap.h"
#include "gentl_producer/HandleType.h"
#include "gentl_producer/IDataStream.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/InfoCopyOut.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/ReferenceDocument.h"

#include <algorithm>
#include <utility>

namespace GenTL::Producer {
namespace {

PortInfo device_port_info(IInterface& parent, const DeviceInfo& info)
{
    const TransportLayerInfoView view = parent.GetParentSystem().get_info_view();
    return PortInfo{info.vendor_name, info.model_name, std::string(view.tl_type), std::string(view.version),
                    "DevicePort", PortModule::TLDevice};
}

Error unknown_stream_id()
{
    return {GC_ERR_INVALID_ID, "Unknown sDataStreamID"};
}

} // namespace

DeviceImpl::DeviceImpl(IInterface& parent, const DeviceInfo& info, DEVICE_ACCESS_FLAGS flags)
    : VirtualPortImpl(info.id, device_port_info(parent, info), Util::reference_document_text(Util::ModuleKind::Device),
                      register_start_address),
      TrackedObject("DeviceImpl"),
      parent_(parent),
      info_(info),
      error_event_(*this, EVENT_ERROR, [] { return make_error_event(); }),
      module_event_(*this, EVENT_MODULE, [] { return make_module_event(); }),
      open_flags_(flags)
{
}

DeviceImpl::~DeviceImpl()
{
    // Nobody else reaches the device any more: no lock. The next entry is
    // taken before the current one is closed, since closing erases it.
    for (auto entry = open_streams_.begin(); entry != open_streams_.end();) {
        std::shared_ptr<IDataStream> stream = entry->second.lock();
        ++entry;
        if (stream)
            close_stream(*stream);
    }
    // By the handle, not the weak link: a port sharing the device's ownership
    // has expired by now, and its entry would outlive the device otherwise.
    if (remote_port_handle_ != nullptr)
        handle_map().remove(remote_port_handle_);
}

Error DeviceImpl::GetPort(PORT_HANDLE* phRemoteDev)
{
    if (phRemoteDev == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "ppRemoteDevice == nullptr"};
    std::lock_guard lock(mutex_);
    if (std::shared_ptr<IHandleTarget> port = remote_port_.lock()) {
        *phRemoteDev = HandleMap::handle_of(*port);
        return {};
    }
    std::shared_ptr<IHandleTarget> port = GetRemotePortImpl();
    if (!port)
        return {GC_ERR_ERROR, "Internal Error: the device has no remote port"};
    remote_port_ = port;
    remote_port_handle_ = handle_map().add(info_.id + "_remotePortId", port, HandleType::Port);
    *phRemoteDev = remote_port_handle_;
    return {};
}

Error DeviceImpl::GetNumDataStreams(uint32_t* piNumDataStreams)
{
    if (piNumDataStreams == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piNumDataStreams == nullptr"};
    *piNumDataStreams = static_cast<uint32_t>(EnumDataStreamsImpl().size());
    return {};
}

Error DeviceImpl::GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    const std::vector<std::string> ids = EnumDataStreamsImpl();
    if (iIndex >= ids.size())
        return {GC_ERR_INVALID_INDEX, "iIndex >= numDataStreams"};
    return Util::copy_info_string_untyped(sDataStreamID, piSize, ids[iIndex]);
}

Error DeviceImpl::OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    if (phDataStream == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phDataStream == nullptr"};
    if (sDataStreamID == nullptr)
        return unknown_stream_id();
    const std::vector<std::string> ids = EnumDataStreamsImpl();
    const auto found = std::ranges::find(ids, std::string_view(sDataStreamID));
    if (found == ids.end())
        return unknown_stream_id();
    std::lock_guard lock(mutex_);
    // An entry counts as open until CloseDataStream removes it, even when its stream is gone.
    if (open_streams_.contains(*found))
        return {GC_ERR_RESOURCE_IN_USE, std::string{}};
    Expected<std::shared_ptr<IDataStream>> made = OpenDataStreamImpl(*found);
    if (!made)
        return std::move(made.error());
    std::shared_ptr<IDataStream> stream = std::move(*made);
    if (!stream)
        return {GC_ERR_ERROR, "Internal Error: no data stream was made"};
    // A device may keep its stream object from one open to the next. When
    // two threads close the stream at once, the second close can still run
    // after the first has returned: until its call has left the old handle,
    // the stream stays closed, or that close would take apart the buffers
    // and events of the new opening, and a device close would wait only for
    // the calls through the new handle.
    if (handle_map().has_live_entry(HandleMap::handle_of(*stream)))
        return {GC_ERR_RESOURCE_IN_USE, "The data stream is still being closed"};
    *phDataStream = handle_map().add(*found, stream, HandleType::DataStream);
    open_streams_.emplace(*found, stream);
    return {};
}

Error DeviceImpl::GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    if (device_lost_.load(std::memory_order_acquire))
        return {GC_ERR_CUSTOM_ID, "Device lost"};
    switch (iInfoCmd) {
    case DEVICE_INFO_ACCESS_STATUS:
        return Util::copy_info_int32(piType, pBuffer, piSize,
                                     open_flags_ == DEVICE_ACCESS_READONLY ? DEVICE_ACCESS_STATUS_OPEN_READONLY
                                                                           : DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    case DEVICE_INFO_USER_DEFINED_NAME: {
        Expected<std::string> name = get_user_defined_name();
        if (!name)
            return std::move(name.error());
        return Util::copy_info_string(piType, pBuffer, piSize, *name);
    }
    default:
        return query_device_info(info_, iInfoCmd, piType, pBuffer, piSize);
    }
}

Error DeviceImpl::GetParentIF(IF_HANDLE* phIface)
{
    if (phIface == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phIface == nullptr"};
    *phIface = HandleMap::handle_of(parent_);
    return {};
}

std::string DeviceImpl::GetID()
{
    return info_.id;
}

IInterface& DeviceImpl::GetParentInterface()
{
    return parent_;
}

Error DeviceImpl::CloseDataStream(IDataStream& stream)
{
    close_stream(stream);
    return {};
}

void DeviceImpl::close_stream(IDataStream& stream)
{
    handle_map().remove(HandleMap::handle_of(stream));
    stream.Close();
    const std::string id = stream.GetID();
    std::lock_guard lock(mutex_);
    open_streams_.erase(id);
}

void DeviceImpl::close_children()
{
    std::vector<std::shared_ptr<IDataStream>> streams;
    void* port_handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, link] : open_streams_)
            if (std::shared_ptr<IDataStream> stream = link.lock())
                streams.push_back(std::move(stream));
        port_handle = std::exchange(remote_port_handle_, nullptr);
        remote_port_.reset();
    }
    // With no device lock held: each close waits for the calls inside.
    for (const std::shared_ptr<IDataStream>& stream : streams)
        close_stream(*stream);
    if (port_handle != nullptr)
        handle_map().close(port_handle);
    close_all_events();
}

Expected<std::string> DeviceImpl::get_user_defined_name()
{
    if (!info_.user_defined_name)
        return std::unexpected(Error{GC_ERR_NOT_IMPLEMENTED, std::string{}});
    return *info_.user_defined_name;
}

Util::DocumentIdentity DeviceImpl::get_document_info()
{
    return {info_.vendor_name, info_.model_name, info_.display_name};
}

void DeviceImpl::set_device_lost()
{
    device_lost_.store(true, std::memory_order_release);
    fire_error_event(Error{GC_ERR_CUSTOM_ID, "Device lost"});
}

void DeviceImpl::fire_error_event(const Error& error)
{
    std::shared_ptr<ErrorEvent> event = error_event_.get();
    if (!event)
        return;
    event->fire(error.code, error.message.empty() ? get_error_name(error.code) : error.message);
}

void DeviceImpl::fire_module_event(uint64_t event_id, const void* data, size_t size)
{
    if (std::shared_ptr<GenApiEvent> event = module_event_.get())
        event->push(event_id, data, size);
}

} // namespace GenTL::Producer
