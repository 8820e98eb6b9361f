// The device module behind a DEV handle: its own copy of the device record,
// the flags it was opened with, weak links to its data streams and to the
// remote device port, the device port with the module's own description,
// and two event types (EVENT_ERROR for the device-lost report, EVENT_MODULE).
// A derived class of the service-backed layer supplies the remote port, the
// stream ids and the streams, whose lifetime it guarantees.
//
// Created and owned by its interface. The stream map and the remote-port
// link are guarded by a device mutex taken before the handle map's lock; the
// device-lost flag is atomic and read without it.
#pragma once

#include "gentl_producer/DeviceInfo.h"
#include "gentl_producer/ErrorEvent.h"
#include "gentl_producer/EventSourceImpl.h"
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/TrackedObject.h"
#include "gentl_producer/VirtualPortImpl.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

class IDataStream;

class DeviceImpl : public IDevice,
                   public VirtualPortImpl,
                   public EventSourceImpl,
                   public std::enable_shared_from_this<DeviceImpl>,
                   public Util::TrackedObject {
public:
    static constexpr uint64_t register_start_address = 0x0C120000;

    DeviceImpl(IInterface& parent, const DeviceInfo& info, DEVICE_ACCESS_FLAGS flags);
    ~DeviceImpl() override;

    Error GetPort(PORT_HANDLE* phRemoteDev) override;
    Error GetNumDataStreams(uint32_t* piNumDataStreams) override;
    Error GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    Error OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) override;
    Error GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetParentIF(IF_HANDLE* phIface) override;
    std::string GetID() override;
    IInterface& GetParentInterface() override;
    Error CloseDataStream(IDataStream& stream) override;
    void close_children() override;

    /// The remote device port; the reference must keep it alive as long as the device.
    virtual std::shared_ptr<IHandleTarget> GetRemotePortImpl() = 0;
    /// The ids of the device's data streams in index order.
    virtual std::vector<std::string> EnumDataStreamsImpl() = 0;
    /// A new data stream of that id; the device registers its handle.
    virtual Expected<std::shared_ptr<IDataStream>> OpenDataStreamImpl(const std::string& id) = 0;
    /// The record's user-defined name, else -1003.
    virtual Expected<std::string> get_user_defined_name();

    Util::DocumentIdentity get_document_info() override;
    /// The device features; a derived device calls this first, then adds its own.
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    /// From now on every GetInfo fails with -10000 "Device lost"; queues that error.
    void set_device_lost();
    /// Queues the error (its text, or the code's name) if the consumer registered EVENT_ERROR.
    void fire_error_event(const Error& error);
    void fire_module_event(uint64_t event_id, const void* data, size_t size);

    const DeviceInfo& device_info() const noexcept { return info_; }

private:
    /// CloseDataStream's work; the caller holds no device lock.
    void close_stream(IDataStream& stream);

    IInterface& parent_;
    const DeviceInfo info_;
    std::mutex mutex_;
    std::weak_ptr<IHandleTarget> remote_port_;
    /// The remote port's handle while registered: a port that shares the
    /// device's ownership is already unreachable when the device goes.
    void* remote_port_handle_ = nullptr;
    std::map<std::string, std::weak_ptr<IDataStream>> open_streams_;
    EventSourceImpl::event_ptr<ErrorEvent> error_event_;
    EventSourceImpl::event_ptr<GenApiEvent> module_event_;
    std::atomic<bool> device_lost_{false};
    const DEVICE_ACCESS_FLAGS open_flags_;
};

} // namespace GenTL::Producer
