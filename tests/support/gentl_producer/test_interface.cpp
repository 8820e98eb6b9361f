// The test interface's device list and devices.
#include "test_interface.h"

#include "test_device.h"

namespace gentl_test {

using GenTL::Producer::DeviceInfo;

test_interface::test_interface(GenTL::Producer::ISystem& parent, GenTL::Producer::InterfaceInfo info,
                               std::vector<std::string> device_ids, std::optional<GenTL::Error> device_list_failure)
    : InterfaceImpl(parent, std::move(info)), ids_(std::move(device_ids)),
      device_list_failure_(std::move(device_list_failure))
{
}

DeviceInfo test_interface::record_for(const std::string& id)
{
    DeviceInfo record;
    record.id = id;
    record.model_name = "Model " + id;
    record.vendor_name = "Test Vendor";
    record.tl_type = "U3V";
    record.tl_version_major = 1;
    record.tl_version_minor = 2;
    record.display_name = "Camera " + id;
    record.serial_number = "SN-" + id;
    // The minor part is the length of the id: "dev0" gives "1.4".
    record.version = "1." + std::to_string(id.size());
    if (id == "dev0")
        record.user_defined_name = "left camera";
    record.access_status = GenTL::DEVICE_ACCESS_STATUS_READWRITE;
    record.gev = {0xC0A80110, 0xFFFFFF00, 0xC0A80101, 0x00AABBCCDDEE};
    return record;
}

GenTL::Expected<std::vector<DeviceInfo>> test_interface::enum_devices(uint64_t)
{
    // Read without the lock because it is set only in the constructor. It wins over the list, so
    // every enumeration of such an interface fails, whatever ids it holds.
    if (device_list_failure_)
        return std::unexpected(*device_list_failure_);
    // Held while the records are built, so set_device_ids cannot replace the ids in the middle of
    // the loop.
    std::lock_guard lock(ids_mutex_);
    std::vector<DeviceInfo> list;
    for (const std::string& id : ids_)
        list.push_back(record_for(id));
    return list;
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::IDevice>> test_interface::open_device(
    const DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags)
{
    // The check is by numeric order: only values above the exclusive flag are refused.
    if (iOpenFlags > GenTL::DEVICE_ACCESS_EXCLUSIVE)
        return std::unexpected(GenTL::Error{GenTL::GC_ERR_INVALID_PARAMETER, "unknown open flags"});
    // The id is not looked up in ids_, so a record taken from an earlier enumeration still opens
    // after its device has left the list.
    return std::make_shared<test_device>(*this, info, iOpenFlags);
}

void test_interface::set_device_ids(std::vector<std::string> ids)
{
    {
        // The new list is in place and the lock released before the event fires, so a listener
        // that enumerates at once sees the new ids and does not block on this mutex.
        std::lock_guard lock(ids_mutex_);
        ids_ = std::move(ids);
    }
    fire_device_list_changed();
}

} // namespace gentl_test
