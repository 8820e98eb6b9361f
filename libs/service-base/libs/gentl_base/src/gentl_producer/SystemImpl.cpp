// The system module's list, open and close operations and its module event.
#include "gentl_producer/SystemImpl.h"

#include "gentl_producer/HandleMap.h"
#include "gentl_producer/HandleType.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/InfoCopyOut.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/ReferenceDocument.h"
#include "gentl_producer/TransportLayerQuery.h"

#include <algorithm>
#include <cstring>

namespace GenTL::Producer {

// Keeps the list of known interfaces apart from the map of open ones, each under its own mutex.
// UpdateInterfaceList replaces the list, the query methods read it, and OpenInterface turns a
// listed entry into an interface object with a handle. Closing retires the handle, closes the
// interface's children and drops the map's reference, without holding a system lock during the
// waiting part. An open interface stays in the map even if a later update removes it from the
// list.
SystemImpl::SystemImpl(const TransportLayerInfo& info)
    : VirtualPortImpl(make_tl_id(info),
                      PortInfo{info.vendor_name, info.model_name, info.tl_type, info.version, "TLPort",
                               PortModule::TLSystem},
                      Util::reference_document_text(Util::ModuleKind::System), register_start_address),
      TrackedObject("SystemImpl"),
      module_event_(*this, EVENT_MODULE, [] { return make_module_event(); }),
      info_(info)
{
}

SystemImpl::~SystemImpl()
{
    // Interfaces still open are closed while the members they were kept in still exist.
    CloseAllInterfaces();
}

Error SystemImpl::GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return query_tl_info(info_, iInfoCmd, piType, pBuffer, piSize);
}

Error SystemImpl::GetNumInterfaces(uint32_t* piNumIfaces)
{
    if (piNumIfaces == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piNumIfaces == nullptr"};
    // The count is only a snapshot: an update may change the list before the caller uses an index,
    // so GetInterfaceID checks the range again.
    std::lock_guard lock(interface_list_mutex_);
    *piNumIfaces = static_cast<uint32_t>(interfaces_.size());
    return {};
}

Error SystemImpl::GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize)
{
    std::lock_guard lock(interface_list_mutex_);
    if (iIndex >= interfaces_.size())
        return {GC_ERR_INVALID_INDEX, "iIndex >= numIfaces"};
    return Util::copy_info_string_untyped(sIfaceID, piSize, interfaces_[iIndex].id);
}

namespace {

const InterfaceInfo* find_entry(const std::vector<InterfaceInfo>& list, const char* id)
{
    // Compares the text of the ids, not pointers. The returned pointer refers into the list, so
    // callers must keep the list mutex locked while they use it.
    const auto found = std::ranges::find_if(list, [id](const InterfaceInfo& entry) { return entry.id == id; });
    return found == list.end() ? nullptr : &*found;
}

Error unknown_interface_id()
{
    return {GC_ERR_INVALID_ID, "Unknown sIfaceID"};
}

} // namespace

Error SystemImpl::GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize)
{
    if (sIfaceID == nullptr)
        return {GC_ERR_INVALID_ID, "sIfaceID == nullptr"};
    // Held until the query is done, since `entry` points into interfaces_.
    std::lock_guard lock(interface_list_mutex_);
    const InterfaceInfo* entry = find_entry(interfaces_, sIfaceID);
    if (entry == nullptr)
        return unknown_interface_id();
    return query_interface_info(*entry, iInfoCmd, piType, pBuffer, piSize);
}

Error SystemImpl::OpenInterface(const char* sIfaceID, IF_HANDLE* phIface)
{
    if (sIfaceID == nullptr)
        return {GC_ERR_INVALID_ID, "sIfaceID == nullptr"};
    if (phIface == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phInterface == nullptr"};
    // Takes both mutexes as one step without risk of deadlock. The list must not change while
    // `entry` is used, and two callers must not both pass the already-open check.
    std::scoped_lock lock(interface_list_mutex_, open_interfaces_mutex_);
    const InterfaceInfo* entry = find_entry(interfaces_, sIfaceID);
    if (entry == nullptr)
        return unknown_interface_id();
    if (open_interfaces_.contains(entry->id))
        return {GC_ERR_RESOURCE_IN_USE, "Interface already opened"};
    // Runs with both mutexes held, so an implementation must not call back into methods that lock
    // either one, such as GetNumInterfaces or find_open_interface.
    Expected<std::shared_ptr<IInterface>> made = OpenInterfaceImpl(*entry);
    if (!made)
        return std::move(made.error());
    std::shared_ptr<IInterface> iface = std::move(*made);
    if (!iface)
        return {GC_ERR_ERROR, "Internal Error: no interface was made"};
    // The device list is filled before a handle exists. On failure the consumer gets no handle,
    // nothing enters the open map, and the same id can be tried again.
    if (Error updated = iface->UpdateDeviceList(nullptr, 0); updated.failed())
        return updated;
    *phIface = handle_map().add(entry->id, iface, HandleType::Interface);
    // Comes last because it moves `iface` away, which the handle registration above still needs.
    open_interfaces_.emplace(entry->id, std::move(iface));
    return {};
}

Error SystemImpl::UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout)
{
    // Enumerates without the lock, so other calls can go on reading the old list for as long as
    // this takes. A failure leaves that list as it was.
    Expected<std::vector<InterfaceInfo>> listed = EnumInterfacesImpl(iTimeout);
    if (!listed)
        return std::move(listed.error());
    std::lock_guard lock(interface_list_mutex_);
    // Same entries in the same order only: a reordered list moves what a
    // selector or an index points at, so the consumer must hear of it.
    const bool changed = *listed != interfaces_;
    if (changed)
        interfaces_ = std::move(*listed);
    if (pbChanged != nullptr)
        *pbChanged = changed ? 1 : 0;
    return {};
}

void SystemImpl::CloseAllInterfaces()
{
    std::map<std::string, std::shared_ptr<IInterface>> closed;
    {
        std::lock_guard lock(open_interfaces_mutex_);
        // Taking the whole map out under the lock means a second caller finds it empty and no
        // interface is closed twice through it.
        closed = std::move(open_interfaces_);
        // A moved-from map is valid but its contents are unspecified, so it is emptied explicitly.
        open_interfaces_.clear();
    }
    // With no system lock held: each close waits for the calls inside the interface.
    for (const auto& [id, iface] : closed) {
        // The handle goes first, then the children, the same order as in CloseInterface.
        handle_map().close(HandleMap::handle_of(*iface));
        iface->close_children();
    }
    // References are dropped one at a time in id order, and only after every interface has been
    // closed. An object still referenced elsewhere lives on.
    while (!closed.empty())
        closed.erase(closed.begin());
}

Error SystemImpl::CloseInterface(IInterface& iface)
{
    handle_map().close(HandleMap::handle_of(iface));
    iface.close_children();
    // A copy, because erasing the map entry may give up the last reference to the interface.
    const std::string id = iface.GetID();
    std::shared_ptr<IInterface> closed;
    {
        std::lock_guard lock(open_interfaces_mutex_);
        // The pointer is compared as well as the id: if the id has been opened again in the
        // meantime, the map holds a different object, which must stay.
        if (const auto found = open_interfaces_.find(id); found != open_interfaces_.end() && found->second.get() == &iface) {
            // Moved to a variable declared outside the locked block, so a destructor that runs
            // here does so after the mutex is released.
            closed = std::move(found->second);
            open_interfaces_.erase(found);
        }
    }
    return {};
}

void SystemImpl::close_children()
{
    CloseAllInterfaces();
    // The system's own events are closed after the interfaces.
    close_all_events();
}

TransportLayerInfoView SystemImpl::get_info_view()
{
    return {info_.tl_type, info_.version, info_.vendor_name, info_.model_name, info_.display_name};
}

Util::DocumentIdentity SystemImpl::get_document_info()
{
    return {info_.vendor_name, info_.model_name, info_.display_name};
}

std::shared_ptr<IInterface> SystemImpl::find_open_interface(const std::string& id)
{
    std::lock_guard lock(open_interfaces_mutex_);
    const auto found = open_interfaces_.find(id);
    // Returns a shared reference, so the interface stays alive after the lock is released even if
    // it is closed meanwhile.
    return found == open_interfaces_.end() ? nullptr : found->second;
}

void SystemImpl::fire_module_event(uint64_t event_id, const void* data, size_t size)
{
    // The local reference keeps the event object alive during the push, even if it is unregistered
    // at the same time.
    if (std::shared_ptr<GenApiEvent> event = module_event_.get())
        event->push(event_id, data, size);
}

void SystemImpl::fire_interface_list_changed()
{
    // The event id 0x4001 with its low byte first, filling the 2-byte event register of the
    // description.
    const unsigned char data[2] = {0x01, 0x40};
    fire_module_event(interface_list_changed_event_id, data, sizeof data);
}

} // namespace GenTL::Producer
