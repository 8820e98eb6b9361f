// The service's device records as the GenTL core sees them: the access
// status from reachability and the service's access mode, open flags to
// access modes, and the field conversion of a record.
#include "gds_gentl_producer/producer_interface_base.h"

#include <gtest/gtest.h>

namespace {

// The table pins the order of the two tests: reachability 0 or 1 settles the status alone, so {1,
// 3} is NOACCESS and not BUSY. From 2 on the access mode decides: 0 to 2 give READWRITE, 3 gives
// BUSY, and the unlisted mode 4 falls back to UNKNOWN. The pair {7, 3} shows that a reachability
// above 2 is treated like 2.
TEST(device_record, access_status_from_reachability_and_access_mode)
{
    const struct {
        uint32_t reachability;
        uint32_t access_mode;
        int32_t status;
    } cases[] = {
        {0, 0, GenTL::DEVICE_ACCESS_STATUS_UNKNOWN},   {0, 3, GenTL::DEVICE_ACCESS_STATUS_UNKNOWN},
        {1, 0, GenTL::DEVICE_ACCESS_STATUS_NOACCESS},  {1, 3, GenTL::DEVICE_ACCESS_STATUS_NOACCESS},
        {2, 0, GenTL::DEVICE_ACCESS_STATUS_READWRITE}, {2, 1, GenTL::DEVICE_ACCESS_STATUS_READWRITE},
        {2, 2, GenTL::DEVICE_ACCESS_STATUS_READWRITE}, {2, 3, GenTL::DEVICE_ACCESS_STATUS_BUSY},
        {2, 4, GenTL::DEVICE_ACCESS_STATUS_UNKNOWN},   {7, 3, GenTL::DEVICE_ACCESS_STATUS_BUSY},
    };
    for (const auto& each : cases)
        EXPECT_EQ(gds_producer::device_access_status(each.reachability, each.access_mode), each.status)
            << each.reachability << "/" << each.access_mode;
}

TEST(device_record, open_flags_to_access_mode)
{
    // Accepted flags map to the flag minus one, so 2 becomes 1 and 4 becomes 3. The neighbours 1
    // and 5 pin both ends of the accepted range.
    const struct {
        int flags;
        int64_t mode; // -1: refused
    } cases[] = {{0, -1}, {1, -1}, {2, 1}, {3, 2}, {4, 3}, {5, -1}, {1000, -1}};
    for (const auto& each : cases) {
        const auto mode = gds_producer::open_flags_to_access_mode(static_cast<GenTL::DEVICE_ACCESS_FLAGS>(each.flags));
        if (each.mode < 0) {
            // Stops the test before mode.error() is read, which needs a result that holds an
            // error.
            ASSERT_FALSE(mode.has_value()) << each.flags;
            EXPECT_EQ(mode.error().code, GenTL::GC_ERR_INVALID_PARAMETER);
            EXPECT_EQ(mode.error().message, "iOpenFlags has invalid value for this operation");
        } else {
            ASSERT_TRUE(mode.has_value()) << each.flags;
            EXPECT_EQ(*mode, each.mode);
        }
    }
}

TEST(device_record, fields_and_network_block)
{
    gds_ipc_interface::device_info record;
    record.id = "id";
    record.model_name = "model";
    record.vendor_name = "vendor";
    record.tl_type = "U3V";
    record.display_name = "display";
    record.serial_number = "serial";
    record.device_version = "1.2";
    record.availability = 2;
    record.access_mode = 3;
    // The first word packs two values: its low 32 bits, 0x0A000001, come out as the IP address and
    // its high 32 bits, 0x00FFFFFF, as the subnet mask. The second word carries the gateway and
    // the third the 48-bit MAC address. The block is decoded here although tl_type is U3V.
    record.reserved = {0x00FFFFFF'0A000001ull, 0x0A0000FEull, 0x0000'0102'0304'0506ull};
    const GenTL::Producer::DeviceInfo info = gds_producer::to_device_info(record);
    EXPECT_EQ(info.id, "id");
    EXPECT_EQ(info.model_name, "model");
    EXPECT_EQ(info.vendor_name, "vendor");
    EXPECT_EQ(info.tl_type, "U3V");
    EXPECT_EQ(info.display_name, "display");
    EXPECT_EQ(info.serial_number, "serial");
    EXPECT_EQ(info.version, "1.2");
    // Version 1.5 is not taken from the record, whose device_version "1.2" goes to info.version
    // unchanged.
    EXPECT_EQ(info.tl_version_major, 1);
    EXPECT_EQ(info.tl_version_minor, 5);
    // The test sets no user-defined name, yet the optional must hold a value; std::nullopt would
    // not compare equal.
    EXPECT_EQ(info.user_defined_name, std::optional<std::string>(""));
    // BUSY follows from availability 2 and access mode 3, the same pair as {2, 3} in the status
    // table.
    EXPECT_EQ(info.access_status, GenTL::DEVICE_ACCESS_STATUS_BUSY);
    EXPECT_EQ(info.gev.ip_address, 0x0A000001u);
    EXPECT_EQ(info.gev.subnet_mask, 0x00FFFFFFu);
    EXPECT_EQ(info.gev.gateway, 0x0A0000FEu);
    EXPECT_EQ(info.gev.mac_address, 0x010203040506);
}

} // namespace
