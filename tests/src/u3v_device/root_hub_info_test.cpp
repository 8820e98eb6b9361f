// Ids and names of root-hub adapters. Hubs of the kernel's own vendor are
// named from their product id alone; others from sysfs, which has no such
// hub on this bus here (the names read from sysfs are checked in the USB
// tests, against the emulated bus).
#include "u3v_device/root_hub_info.h"

#include <gtest/gtest.h>

namespace {

TEST(root_hub_info, ids_and_names)
{
    struct row {
        const char* name;
        std::uint8_t bus;
        std::uint16_t vendor;
        std::uint16_t product;
        const char* id;
        const char* display_name;
    };
    const row rows[] = {
        {"USB 3 hub of the kernel", 1, 0x1D6B, 3, "USB RootHub Bus 001: ID 1d6b:0003",
         "Linux Foundation 3.0 root hub Bus 001: ID 1d6b:0003"},
        {"USB 2 hub of the kernel", 12, 0x1D6B, 2, "USB RootHub Bus 012: ID 1d6b:0002",
         "Linux Foundation 2.0 root hub Bus 012: ID 1d6b:0002"},
        {"other product of the kernel", 255, 0x1D6B, 1, "USB RootHub Bus 255: ID 1d6b:0001",
         "Linux Foundation Bus 255: ID 1d6b:0001"},
        {"other vendor without sysfs names", 250, 0xABCD, 0x0F0E, "USB RootHub Bus 250: ID abcd:0f0e",
         "USB root-hub Bus 250: ID abcd:0f0e"},
        {"bus without root hub", 249, 0, 0, "USB RootHub Bus 249: ID 0000:0000",
         "USB root-hub Bus 249: ID 0000:0000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const u3vdrv::adapter_info info = u3vdrv::make_root_hub_info(r.bus, r.vendor, r.product);
        EXPECT_EQ(info.bus_number, r.bus);
        EXPECT_EQ(info.id, r.id);
        EXPECT_EQ(info.display_name, r.display_name);
    }
}

TEST(root_hub_info, an_attribute_that_cannot_be_read_is_empty)
{
    EXPECT_EQ(u3vdrv::read_root_hub_attribute(250, "manufacturer"), "");
}

} // namespace
