// The interface module's device list, open and close operations and its module event.
#include "gentl_producer/InterfaceImpl.h"

#include "gentl_producer/CallFrame.h"
#include "gentl_producer/HandleMap.h"
#include "gentl_producer/HandleType.h"
#include "gentl_producer/IDevice.h"
#include "gentl_producer/InfoCopyOut.h"
#include "gentl_producer/LibraryState.h"
#include "gentl_producer/ReferenceDocument.h"

#include <algorithm>

namespace GenTL::Producer {
namespace {

PortInfo interface_port_info(ISystem& parent)
{
    const TransportLayerInfoView view = parent.get_info_view();
    return PortInfo{std::string(view.vendor_name), std::string(view.model_name), std::string(view.tl_type),
                    std::string(view.version),    "InterfacePort",              PortModule::TLInterface};
}

const DeviceInfo* find_device(const std::vector<DeviceInfo>& list, const char* id)
{
    const auto found = std::ranges::find_if(list, [id](const DeviceInfo& entry) { return entry.id == id; });
    return found == list.end() ? nullptr : &*found;
}

Error unknown_device_id()
{
    return {GC_ERR_INVALID_ID, "Unknown sDeviceID"};
}

} // namespace

InterfaceImpl::InterfaceImpl(ISystem& parent, InterfaceInfo info)
    : VirtualPortImpl(info.id, interface_port_info(parent),
                      Util::reference_document_text(Util::ModuleKind::Interface), register_start_address),
      TrackedObject("InterfaceImpl"),
      info_(std::move(info)),
      parent_(parent),
      module_event_(*this, EVENT_MODULE, [] { return make_module_event(); })
{
}

InterfaceImpl::~InterfaceImpl()
{
    CloseAllDevices();
}

Error InterfaceImpl::GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    return query_interface_info(info_, iInfoCmd, piType, pBuffer, piSize);
}

Error InterfaceImpl::GetNumDevices(uint32_t* piNumDevices)
{
    if (piNumDevices == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "piNumDevices == nullptr"};
    std::lock_guard lock(mutex_);
    *piNumDevices = static_cast<uint32_t>(devices_.size());
    return {};
}

Error InterfaceImpl::GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize)
{
    std::lock_guard lock(mutex_);
    if (iIndex >= devices_.size())
        return {GC_ERR_INVALID_INDEX, "iIndex >= numDevices"};
    return Util::copy_info_string_untyped(sIDeviceID, piSize, devices_[iIndex].id);
}

Error InterfaceImpl::UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout)
{
    Expected<std::vector<DeviceInfo>> listed = enum_devices(iTimeout);
    if (!listed)
        return std::move(listed.error());
    std::vector<DeviceInfo> replaced;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // Same records in the same order only: a reordered list moves what
        // the DeviceSelector or an index points at.
        changed = *listed != devices_;
        if (changed) {
            replaced = std::move(devices_);
            devices_ = std::move(*listed);
        }
    }
    if (pbChanged != nullptr)
        *pbChanged = changed ? 1 : 0;
    return {};
}

Error InterfaceImpl::GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize)
{
    if (sDeviceID == nullptr)
        return {GC_ERR_INVALID_ID, "sDeviceID == nullptr"};
    DeviceInfo entry;
    std::shared_ptr<IDevice> open_device_of_entry;
    {
        std::lock_guard lock(mutex_);
        const DeviceInfo* found = find_device(devices_, sDeviceID);
        if (found == nullptr)
            return unknown_device_id();
        if (iInfoCmd == DEVICE_INFO_ACCESS_STATUS) {
            if (const auto open = open_devices_.find(found->id); open != open_devices_.end())
                open_device_of_entry = open->second;
        }
        entry = *found;
    }
    // The open device answers for itself, outside the interface's lock.
    if (open_device_of_entry)
        return open_device_of_entry->GetInfo(iInfoCmd, piType, pBuffer, piSize);
    return query_device_info(entry, iInfoCmd, piType, pBuffer, piSize);
}

// The mark of an open in progress: on every way out of the open (a failure,
// a success, an exception from the derived open or from the handle's
// registration) the attempt is finished, its id unmarked and its waiters
// woken, so that no later open of the camera waits for ever.
class InterfaceImpl::OpeningMark {
public:
    /// Marks `id`; the caller holds the interface's lock.
    OpeningMark(InterfaceImpl& iface, const std::string& id, DEVICE_ACCESS_FLAGS flags)
        : iface_(iface), attempt_(std::make_shared<OpenAttempt>())
    {
        attempt_->flags = flags;
        position_ = iface_.opening_.emplace(id, attempt_).first;
    }
    OpeningMark(const OpeningMark&) = delete;
    OpeningMark& operator=(const OpeningMark&) = delete;
    ~OpeningMark()
    {
        if (attempt_->finished)
            return;
        std::lock_guard lock(iface_.mutex_);
        finish_locked(Error{GC_ERR_ERROR, "The open of this device ended without a result"});
    }

    /// Ends the attempt with `failure` (none: opened); the caller holds the interface's lock.
    void finish_locked(std::optional<Error> failure)
    {
        attempt_->failure = std::move(failure);
        attempt_->finished = true;
        iface_.opening_.erase(position_);
        iface_.open_finished_.notify_all();
    }

private:
    InterfaceImpl& iface_;
    std::shared_ptr<OpenAttempt> attempt_;
    decltype(InterfaceImpl::opening_)::iterator position_;
};

Error InterfaceImpl::OpenDevice(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    if (sDeviceID == nullptr)
        return {GC_ERR_INVALID_ID, "sDeviceID == nullptr"};
    if (phDevice == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phDevice == nullptr"};
    DeviceInfo entry;
    std::optional<OpeningMark> mark;
    {
        std::unique_lock lock(mutex_);
        // A second open of a camera being opened waits for the first's result:
        // it fails as an open of an opened camera does, answers the first's
        // failure when it asked for the same access, or tries itself.
        for (auto found = opening_.find(sDeviceID); found != opening_.end(); found = opening_.find(sDeviceID)) {
            const std::shared_ptr<OpenAttempt> awaited = found->second;
            open_finished_.wait(lock, [&] { return awaited->finished; });
            if (awaited->failure && awaited->flags == iOpenFlags)
                return *awaited->failure;
        }
        const DeviceInfo* found = find_device(devices_, sDeviceID);
        if (found == nullptr)
            return unknown_device_id();
        if (open_devices_.contains(found->id))
            return {GC_ERR_RESOURCE_IN_USE, "Device already opened"};
        entry = *found;
        mark.emplace(*this, entry.id, iOpenFlags);
    }
    // The open's calls to the service and to the camera run without the
    // interface's lock: the list, the other cameras and their opens go on.
    // What it throws is its failure, for this caller and the waiters alike.
    Expected<std::shared_ptr<IDevice>> made = [&]() -> Expected<std::shared_ptr<IDevice>> {
        try {
            return open_device(entry, iOpenFlags);
        } catch (...) {
            return std::unexpected(error_from_current_exception());
        }
    }();
    if (made && !*made)
        made = std::unexpected(Error{GC_ERR_ERROR, "Internal Error: no device was made"});
    std::lock_guard lock(mutex_);
    if (!made) {
        mark->finish_locked(made.error());
        return std::move(made.error());
    }
    std::shared_ptr<IDevice> device = std::move(*made);
    *phDevice = handle_map().add(sDeviceID, device, HandleType::Device);
    open_devices_.emplace(entry.id, std::move(device));
    mark->finish_locked(std::nullopt);
    return {};
}

Error InterfaceImpl::GetParentTL(TL_HANDLE* phSystem)
{
    if (phSystem == nullptr)
        return {GC_ERR_INVALID_PARAMETER, "phSystem == nullptr"};
    *phSystem = HandleMap::handle_of(parent_);
    return {};
}

std::string InterfaceImpl::GetID()
{
    return info_.id;
}

ISystem& InterfaceImpl::GetParentSystem()
{
    return parent_;
}

void InterfaceImpl::CloseAllDevices()
{
    std::map<std::string, std::shared_ptr<IDevice>> closed;
    {
        std::lock_guard lock(mutex_);
        closed = std::move(open_devices_);
        open_devices_.clear();
    }
    // With no interface lock held: each close waits for the calls inside the
    // device; the devices go here, in key order.
    for (const auto& [id, device] : closed) {
        handle_map().close(HandleMap::handle_of(*device));
        device->close_children();
    }
    while (!closed.empty())
        closed.erase(closed.begin());
}

Error InterfaceImpl::CloseDevice(IDevice& device)
{
    handle_map().close(HandleMap::handle_of(device));
    device.close_children();
    const std::string id = device.GetID();
    std::shared_ptr<IDevice> closed;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = open_devices_.find(id); found != open_devices_.end() && found->second.get() == &device) {
            closed = std::move(found->second);
            open_devices_.erase(found);
        }
    }
    return {};
}

void InterfaceImpl::close_children()
{
    CloseAllDevices();
    close_all_events();
}

Util::DocumentIdentity InterfaceImpl::get_document_info()
{
    const TransportLayerInfoView view = parent_.get_info_view();
    return {std::string(view.vendor_name), std::string(view.model_name), std::string(view.display_name)};
}

InterfaceImpl::SelectedDevice InterfaceImpl::get_selected_device_info()
{
    std::lock_guard lock(mutex_);
    SelectedDevice selected;
    selected.count = devices_.size();
    if (device_selector_ < devices_.size())
        selected.device = devices_[device_selector_];
    return selected;
}

void InterfaceImpl::fire_module_event(uint64_t event_id, const void* data, size_t size)
{
    if (std::shared_ptr<GenApiEvent> event = module_event_.get())
        event->push(event_id, data, size);
}

void InterfaceImpl::fire_device_list_changed()
{
    const unsigned char data[2] = {0x01, 0x30};
    fire_module_event(device_list_changed_event_id, data, sizeof data);
}

} // namespace GenTL::Producer
