// sysfs entries, device nodes and uevents of the extra bus.
#include "usb_camera/extra_bus.h"

#include <umockdev.h>

#include <utility>

#include <fmt/format.h>

#include "usb_camera/glib_strings.h"
#include "usb_camera/testbed.h"
#include "usb_camera/usbfs_node.h"
#include "usb_camera/wire.h"

namespace usb_camera {
namespace {

// Builds a second USB bus from sysfs entries, device nodes and uevents in the umockdev testbed.
// The constructor adds the root hub, unless the options leave it out; add_plain_device then
// creates a device's model and node before its sysfs entry, so the node exists when the "add"
// uevent goes out. Unplugging runs the other way: the node is disconnected, then "remove" is sent
// and the entry deleted. lock_ guards the device list and is shared with the nodes, so uevents are
// sent and nodes destroyed without holding it.
std::vector<uint8_t> root_hub_descriptors(const root_hub_options& o)
{
    std::vector<uint8_t> bytes;
    wire::appender out(bytes);
    out.u8(18).u8(1).u16(0x0200).u8(0x09).u8(0x00).u8(0x01).u8(64)
        .u16(o.vendor_id).u16(o.product_id).u16(0x0100).u8(3).u8(2).u8(1).u8(1);
    // The total length covers the configuration, interface and endpoint descriptors: 9 + 9 + 7 =
    // 25 bytes.
    out.u8(9).u8(2).u16(9 + 9 + 7).u8(1).u8(1).u8(0).u8(0xE0).u8(0);
    out.u8(9).u8(4).u8(0).u8(0).u8(1).u8(0x09).u8(0).u8(0).u8(0);
    // The hub's status change endpoint: 0x81 is endpoint 1 IN, and 0x03 makes it an interrupt
    // endpoint.
    out.u8(7).u8(5).u8(0x81).u8(0x03).u16(4).u8(12);
    return bytes;
}

// Both lists alternate name and value. An empty parent puts the device at the top of the tree. The
// result is the sysfs path, which remove_device needs later.
std::string add_device(const testbed& owner, const std::string& name, const std::string& parent,
                       const std::vector<std::string>& attributes, const std::vector<std::string>& properties,
                       std::vector<uint8_t> descriptors)
{
    UMockdevTestbed* bed = owner.umockdev_testbed();
    const auto lines = sysfs_attribute_lines(attributes);
    auto attr = c_strings(lines);
    auto props = c_strings(properties);
    std::string path;
    {
        // Adding the device already sends an "add" uevent. The block ends the hold on this room
        // before room for the second uevent is taken below.
        const auto room = owner.room_for_one_uevent();
        path = take_string(umockdev_testbed_add_devicev(bed, "usb", name.c_str(), parent.empty() ? nullptr : parent.c_str(),
                                                        attr.data(), props.data()));
    }
    // Descriptors are binary and contain zero bytes, which a text attribute would end at, so they
    // are set by a separate call with an explicit length.
    umockdev_testbed_set_attribute_binary(bed, path.c_str(), "descriptors", descriptors.data(),
                                          static_cast<gint>(descriptors.size()));
    // The first "add" came before the descriptors existed.
    const auto room = owner.room_for_one_uevent();
    umockdev_testbed_uevent(bed, path.c_str(), "add");
    return path;
}

void remove_device(const testbed& owner, const std::string& path)
{
    UMockdevTestbed* bed = owner.umockdev_testbed();
    // "remove" first: once the sysfs entry is gone umockdev sends nothing.
    {
        const auto room = owner.room_for_one_uevent();
        umockdev_testbed_uevent(bed, path.c_str(), "remove");
    }
    umockdev_testbed_remove_device(bed, path.c_str());
}

} // namespace

// The node is built on the model and declared after it, so it is destroyed first.
struct extra_bus::plugged {
    std::unique_ptr<plain_usb_device> model;
    std::unique_ptr<usbfs_node> node;  // kept after unplug: clients may hold it open
    std::string syspath;               // empty once unplugged
    uint8_t address = 0;
};

extra_bus::extra_bus(testbed& bed, root_hub_options options) : bed_(bed), options_(std::move(options))
{
    // hub_path_ then stays empty, which gives later devices no parent and tells the destructor
    // that there is no hub to remove.
    if (!options_.with_root_hub) {
        return;
    }
    const root_hub_options& o = options_;
    // Values keep the kernel's formatting, including the leading blank in " 1" and " 2.00", where
    // sysfs pads to a fixed width.
    const std::vector<std::string> attributes = {
        "busnum", std::to_string(o.bus_number), "devnum", "1", "speed", "480", "bConfigurationValue", "1",
        "idVendor", fmt::format("{:04x}", o.vendor_id), "idProduct", fmt::format("{:04x}", o.product_id),
        "bcdDevice", "0100", "bDeviceClass", "09", "bNumConfigurations", "1", "bNumInterfaces", " 1",
        "bMaxPacketSize0", "64", "version", " 2.00", "maxchild", "8", "devpath", "0", "authorized", "1",
        "removable", "unknown", "manufacturer", o.manufacturer, "product", o.product,
        "serial", fmt::format("0000:00:1{}.0", o.bus_number)};
    // PRODUCT uses hex without leading zeros, unlike idVendor and idProduct: 0x8086 and 0x0002
    // give "8086/2/100".
    const std::vector<std::string> properties = {
        "DEVTYPE", "usb_device", "DEVNAME", fmt::format("bus/usb/{:03}/001", o.bus_number),
        "BUSNUM", fmt::format("{:03}", o.bus_number), "DEVNUM", "001",
        "PRODUCT", fmt::format("{:x}/{:x}/100", o.vendor_id, o.product_id), "TYPE", "9/0/1", "DRIVER", "usb"};
    hub_path_ = add_device(bed_, fmt::format("usb{}", o.bus_number), {}, attributes, properties,
                           root_hub_descriptors(o));
}

extra_bus::~extra_bus()
{
    std::vector<uint8_t> addresses;
    {
        std::lock_guard guard(lock_);
        // Addresses are copied so that unplug runs without the lock held here. Devices already
        // unplugged are listed too, but unplug does nothing for them.
        for (const auto& device : devices_) {
            addresses.push_back(device->address);
        }
    }
    for (uint8_t address : addresses) {
        unplug(address);
    }
    if (!hub_path_.empty()) {
        // The hub goes after its devices, as their sysfs entries lie below it.
        remove_device(bed_, hub_path_);
    }
    // Nodes go outside the lock: umockdev's worker takes it in every ioctl.
    std::vector<std::unique_ptr<plugged>> retired;
    {
        std::lock_guard guard(lock_);
        // retired outlives the guard's block, so the nodes are destroyed after the lock is
        // released.
        retired.swap(devices_);
    }
}

uint8_t extra_bus::add_plain_device(plain_device_options options)
{
    auto device = std::make_unique<plugged>();
    unsigned port = 0;
    {
        std::lock_guard guard(lock_);
        // Addresses and ports only count up and are not reused after an unplug or a failed attach.
        // The first device gets address 2, as the hub has 1.
        device->address = next_address_++;
        port = next_port_++;
    }
    device->model = std::make_unique<plain_usb_device>(std::move(options));
    const uint8_t bus = options_.bus_number;
    const std::string dev_path = fmt::format("/dev/bus/usb/{:03}/{:03}", bus, device->address);
    device->node = std::make_unique<usbfs_node>(lock_, bed_.umockdev_testbed(), bed_.root_dir(), dev_path,
                                                device->address, *device->model);
    // Returning here destroys the node and model before any sysfs entry or uevent exists. 0 is
    // free to mean failure because USB assigns it to no configured device.
    if (!device->node->attached()) {
        return 0;
    }
    const plain_device_options& o = device->model->options();
    const std::vector<std::string> attributes = {
        "busnum", std::to_string(bus), "devnum", std::to_string(device->address), "speed", "480",
        "bConfigurationValue", "1", "idVendor", fmt::format("{:04x}", o.vendor_id),
        "idProduct", fmt::format("{:04x}", o.product_id), "bcdDevice", "0100", "bDeviceClass", "00",
        "bNumConfigurations", "1", "bNumInterfaces", " 1", "bMaxPacketSize0", "64", "version", " 2.00",
        "maxchild", "0", "devpath", std::to_string(port), "authorized", "1", "removable", "removable",
        "manufacturer", o.manufacturer, "product", o.product};
    const std::vector<std::string> properties = {
        "DEVTYPE", "usb_device", "DEVNAME", fmt::format("bus/usb/{:03}/{:03}", bus, device->address),
        "BUSNUM", fmt::format("{:03}", bus), "DEVNUM", fmt::format("{:03}", device->address),
        "PRODUCT", fmt::format("{:x}/{:x}/100", o.vendor_id, o.product_id), "TYPE", "0/0/0", "DRIVER", "usb"};
    // The sysfs file holds the device descriptor with the configuration directly behind it, so the
    // two are joined in that order.
    std::vector<uint8_t> descriptors = device->model->descriptors().device;
    const auto& configuration = device->model->descriptors().configuration;
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    // The name is bus and port, not address: the first device on bus 2 is "2-1" with address 2.
    device->syspath = add_device(bed_, fmt::format("{}-{}", bus, port), hub_path_, attributes,
                                 properties, descriptors);
    // Read before the move below, which leaves device null.
    const uint8_t address = device->address;
    std::lock_guard guard(lock_);
    devices_.push_back(std::move(device));
    return address;
}

// An unknown or already unplugged address has no effect.
void extra_bus::unplug(uint8_t address)
{
    std::string syspath;
    {
        std::lock_guard guard(lock_);
        for (const auto& device : devices_) {
            if (device->address == address && !device->syspath.empty()) {
                device->node->disconnect();
                // Takes the path out and leaves it empty, which marks the device as gone; a second
                // call finds nothing to remove. The entry itself stays in devices_ to keep its
                // node alive.
                syspath = std::exchange(device->syspath, {});
            }
        }
    }
    if (!syspath.empty()) {
        remove_device(bed_, syspath);
    }
}

} // namespace usb_camera
