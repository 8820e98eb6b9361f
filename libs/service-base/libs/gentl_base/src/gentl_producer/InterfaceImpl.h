// The interface module behind an IF handle: its own copy of the interface
// record, the device list, the devices the consumer opened, the interface
// port with the module's own description, and the module event
// (EVENT_MODULE) announcing device-list changes. A derived class of the
// service-backed layer enumerates devices and creates device objects.
//
// Owned by its system (shared), looked up by the exports for one call at a
// time. The device list, the open devices and the three selector values are
// guarded by one interface mutex, taken before the handle map's lock and
// never held while a device's own operations or its destructor run;
// enum_devices and open_device run without it. An open marks its id as being
// opened under the lock; a second open of that id waits for the first's
// result, so two concurrent opens of one id open it once. A waiter with the
// same flags takes a failed open's error as its own (a camera that fails to
// open fails each waiter once, not once per waiter in turn); one with other
// flags tries itself. The mark goes on every way out of the open, an
// exception included.
#pragma once

#include "gentl_producer/DeviceInfo.h"
#include "gentl_producer/EventSourceImpl.h"
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/IInterface.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/InterfaceInfo.h"
#include "gentl_producer/TrackedObject.h"
#include "gentl_producer/VirtualPortImpl.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace GenTL::Producer {

class IDevice;

class InterfaceImpl : public IInterface, public VirtualPortImpl, public EventSourceImpl, public Util::TrackedObject {
public:
    static constexpr uint64_t register_start_address = 0x0B120000;
    /// Event id (and data) of the module event for a changed device list.
    static constexpr uint64_t device_list_changed_event_id = 0x3001;

    InterfaceImpl(ISystem& parent, InterfaceInfo info);
    ~InterfaceImpl() override;

    Error GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    Error GetNumDevices(uint32_t* piNumDevices) override;
    Error GetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize) override;
    Error UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    Error GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize) override;
    Error OpenDevice(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice) override;
    Error GetParentTL(TL_HANDLE* phSystem) override;
    std::string GetID() override;
    ISystem& GetParentSystem() override;
    void CloseAllDevices() override;
    Error CloseDevice(IDevice& device) override;
    void close_children() override;

    /// The complete current list; waits at most iTimeout ms where it has to.
    virtual Expected<std::vector<DeviceInfo>> enum_devices(uint64_t iTimeout) = 0;
    /// A new device module for the record, judging the flags; the interface registers its handle.
    virtual Expected<std::shared_ptr<IDevice>> open_device(const DeviceInfo& info, DEVICE_ACCESS_FLAGS iOpenFlags) = 0;

    Util::DocumentIdentity get_document_info() override;
    /// The interface features; a derived interface calls this first, then adds its own.
    void build_register_map(Util::GenApiInterfaceBuilder& builder) override;

    struct SelectedDevice {
        /// A copy of the entry at the DeviceSelector, when the selector is below the count.
        std::optional<DeviceInfo> device;
        size_t count = 0;
    };
    SelectedDevice get_selected_device_info();

    /// Queues a module event if the consumer registered one; nothing otherwise.
    void fire_module_event(uint64_t event_id, const void* data, size_t size);
    /// Module event 0x3001 with the data bytes 01 30.
    void fire_device_list_changed();

    const InterfaceInfo& interface_info() const noexcept { return info_; }

private:
    /// The id of the entry at the DeviceSelector, or -1017 "DeviceSelector >= iNumDevices".
    Expected<std::string> selected_device_id();
    /// DEVICE_INFO of the selected device into a register buffer.
    Util::ReadWriteString::Reader build_device_string_query(DEVICE_INFO_CMD command);
    void add_device_version(Util::GenApiInterfaceBuilder& builder, const std::string& available);
    void add_device_user_id(Util::GenApiInterfaceBuilder& builder);
    void add_gige_block(Util::GenApiInterfaceBuilder& builder, const std::string& device_available);

    /// One open of an id in progress, and its outcome for the opens waiting on it.
    struct OpenAttempt {
        DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_UNKNOWN;
        bool finished = false;
        /// Set when the open failed; the waiters with the same flags answer it.
        std::optional<Error> failure;
    };
    class OpeningMark;

    const InterfaceInfo info_;
    ISystem& parent_;
    std::mutex mutex_;
    std::vector<DeviceInfo> devices_;
    std::map<std::string, std::shared_ptr<IDevice>> open_devices_;
    // Ids an open works on outside the lock.
    std::map<std::string, std::shared_ptr<OpenAttempt>, std::less<>> opening_;
    std::condition_variable open_finished_;
    EventSourceImpl::event_ptr<GenApiEvent> module_event_;
    uint32_t device_selector_ = 0;
    uint32_t gateway_selector_ = 0;
    uint32_t subnet_selector_ = 0;
};

} // namespace GenTL::Producer
