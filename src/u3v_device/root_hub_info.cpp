// Root hub ids and names.
#include "u3v_device/root_hub_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

namespace u3vdrv {

namespace {

// Builds the id and display name of a bus's root hub. The id is made from the numbers alone; the
// display name starts with a fixed text for the kernel's vendor id, and otherwise with the
// manufacturer and product read from sysfs. A failed read gives an empty string, so it leads to a
// plainer name and not to an error.
constexpr std::size_t attribute_read_limit = 1023;

std::string root_hub_name(std::uint8_t bus_number, std::uint16_t vendor_id, std::uint16_t product_id)
{
    if (vendor_id == linux_foundation_vendor_id) {
        std::string name = "Linux Foundation";
        if (product_id == 3)
            name += " 3.0 root hub";
        else if (product_id == 2)
            name += " 2.0 root hub";
        return name;
    }
    const std::string manufacturer = read_root_hub_attribute(bus_number, "manufacturer");
    const std::string product = read_root_hub_attribute(bus_number, "product");
    if (manufacturer.empty() && product.empty())
        return "USB root-hub";
    // Just one of the two is empty here, so joining them gives the other without a stray space.
    if (manufacturer.empty() || product.empty())
        return manufacturer + product;
    return manufacturer + ' ' + product;
}

} // namespace

adapter_info make_root_hub_info(std::uint8_t bus_number, std::uint16_t vendor_id, std::uint16_t product_id)
{
    adapter_info info;
    info.bus_number = bus_number;
    // Bus 3 with ids 0x1D6B and 2 gives "USB RootHub Bus 003: ID 1d6b:0002".
    info.id = fmt::format("USB RootHub Bus {:03}: ID {:04x}:{:04x}", bus_number, vendor_id, product_id);
    info.display_name = fmt::format("{} Bus {:03}: ID {:04x}:{:04x}", root_hub_name(bus_number, vendor_id, product_id),
                                    bus_number, vendor_id, product_id);
    return info;
}

std::string read_root_hub_attribute(std::uint8_t bus_number, std::string_view attribute)
{
    const std::string path = fmt::format("/sys/bus/usb/devices/usb{}/{}", bus_number, attribute);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::array<char, attribute_read_limit> buffer{};
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    // Covers a failed read (-1) and an empty attribute (0); the cast below would turn -1 into a
    // huge length.
    if (count <= 0)
        return {};
    std::string text(buffer.data(), static_cast<std::size_t>(count));
    // The kernel ends every attribute with a line break; it is no part of the name.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace u3vdrv
