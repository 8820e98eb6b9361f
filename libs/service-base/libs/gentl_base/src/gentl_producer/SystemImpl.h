// The transport-layer (system) module behind a TL handle: the interface list,
// the interfaces the consumer opened, the TL port with the module's own
// description, and the module event (EVENT_MODULE) announcing list changes.
// A derived class of the service-backed layer enumerates interfaces and
// creates interface objects; everything else is answered here.
//
// Owned by the library state (shared), looked up by the exports for one call
// at a time. The system keeps its own copy of the producer's description:
// the factory that owns the original is destroyed by the last GCCloseLib,
// while another thread's call may still hold this system.
//
// Locks: the interface-list mutex, then the open-interface mutex (OpenInterface
// takes both together), each before the handle map's lock.
#pragma once

#include "gentl_producer/EventSourceImpl.h"
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/InterfaceInfo.h"
#include "gentl_producer/TrackedObject.h"
#include "gentl_producer/TransportLayerInfo.h"
#include "gentl_producer/VirtualPortImpl.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GenTL::Producer {

class SystemImpl : public ISystem, public VirtualPortImpl, public EventSourceImpl, public Util::TrackedObject {
public:
    static constexpr uint64_t register_start_address = 0x0A120000;
    /// Event id (and data) of the module event for a changed interface list.
    static constexpr uint64_t interface_list_changed_event_id = 0x4001;

    explicit SystemImpl(const TransportLayerInfo& info);
    ~SystemImpl() override;

    Error GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetNumInterfaces(uint32_t* piNumIfaces) override;
    Error GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize) override;
    Error GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    Error OpenInterface(const char* sIfaceID, IF_HANDLE* phIface) override;
    Error UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    void CloseAllInterfaces() override;
    Error CloseInterface(IInterface& iface) override;
    void close_children() override;
    TransportLayerInfoView get_info_view() override;

    /// The complete current list, each id unique; waits at most iTimeout ms.
    virtual Expected<std::vector<InterfaceInfo>> EnumInterfacesImpl(uint64_t iTimeout) = 0;
    /// A new interface module for the entry; the system registers its handle.
    virtual Expected<std::shared_ptr<IInterface>> OpenInterfaceImpl(const InterfaceInfo& info) = 0;

    Util::DocumentIdentity get_document_info() override;
    /// The TL features; a derived system calls this first, then adds its own.
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    /// The open interface of that id, or null.
    std::shared_ptr<IInterface> find_open_interface(const std::string& id);
    /// Queues a module event if the consumer registered one; nothing otherwise.
    void fire_module_event(uint64_t event_id, const void* data, size_t size);
    /// Module event 0x4001 with the data bytes 01 40.
    void fire_interface_list_changed();

    const TransportLayerInfo& transport_layer_info() const noexcept { return info_; }

private:
    /// A getter of one field of the entry at the InterfaceSelector position
    /// (-1017 "Unexpected interface selector" past the end of the list).
    template <typename T>
    std::function<Error(T&)> build_query_if_info_value(T InterfaceInfo::*field);

    std::mutex interface_list_mutex_;
    std::vector<InterfaceInfo> interfaces_;
    std::mutex open_interfaces_mutex_;
    std::map<std::string, std::shared_ptr<IInterface>> open_interfaces_;
    EventSourceImpl::event_ptr<GenApiEvent> module_event_;
    const TransportLayerInfo info_;
    /// Written only through its register (the InterfaceSelector feature).
    uint32_t interface_selector_ = 0;
};

} // namespace GenTL::Producer
