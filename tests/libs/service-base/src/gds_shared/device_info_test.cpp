// The device records as they travel in the service's replies: field order
// and encoding through the RPC codec.
#include "gds_shared/gds_ipc_interface/device_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ipc_rpc/rpc_codec.h"

namespace {

// Builds the expected bytes by hand, apart from the codec under test, so that a mistake in the
// codec cannot cancel itself out. Integers are copied in the host's byte order, so the comparison
// assumes that the codec's order matches the host's.
class wire_builder {
public:
    wire_builder& u32(std::uint32_t value) { return raw(&value, sizeof value); }
    wire_builder& u64(std::uint64_t value) { return raw(&value, sizeof value); }
    // A text is a 32-bit byte count followed by the characters without a terminator. "M" takes 5
    // bytes, and an empty text is just the 4-byte zero count.
    wire_builder& text(std::string_view value)
    {
        u32(static_cast<std::uint32_t>(value.size()));
        return raw(value.data(), value.size());
    }
    std::vector<std::byte> bytes;

private:
    wire_builder& raw(const void* data, std::size_t size)
    {
        const auto* begin = static_cast<const std::byte*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
        return *this;
    }
};

// Nearly every text differs from its neighbours, so two swapped fields show up as a byte mismatch.
gds_ipc_interface::device_info sample_info()
{
    gds_ipc_interface::device_info info;
    info.id = "M (S1)";
    info.model_name = "M";
    info.vendor_name = "V";
    info.tl_type = "U3V";
    info.display_name = "V M [left]";
    info.serial_number = "S1";
    info.device_version = "1.2";
    info.user_defined_name = "left";
    info.manufacturer_info = "info";
    info.family_name = "F";
    info.availability = 2;
    info.access_mode = 3;
    info.reserved = {0, 0, 0};
    return info;
}

TEST(device_info, a_device_list_travels_as_count_then_ten_texts_two_integers_and_24_reserved_bytes)
{
    const std::vector<gds_ipc_interface::device_info> list = {sample_info()};
    std::vector<std::byte> encoded;
    ipc_rpc::encode(encoded, list);

    wire_builder expected;
    expected.u32(1)
        .text("M (S1)").text("M").text("V").text("U3V").text("V M [left]").text("S1")
        .text("1.2").text("left").text("info").text("F")
        .u32(2).u32(3)
        .u64(0).u64(0).u64(0);
    // The whole block is 111 bytes: 4 for the list count, 40 for ten text counts, 35 characters, 8
    // for the two integers and 24 reserved.
    EXPECT_EQ(encoded, expected.bytes);

    ipc_rpc::rpc_param_reader reader(encoded);
    std::vector<gds_ipc_interface::device_info> decoded;
    ASSERT_TRUE(ipc_rpc::decode(reader, decoded));
    EXPECT_EQ(decoded, list);
}

TEST(device_info, dynamic_state_travels_as_availability_the_two_owner_names_then_the_node)
{
    // The second owner name is left empty to show that an empty text still occupies its 4-byte
    // count and does not shift the node after it.
    const gds_ipc_interface::device_dyn_info info{2, "client-a", "", "/dev/bus/usb/001/002"};
    std::vector<std::byte> encoded;
    ipc_rpc::encode(encoded, info);
    wire_builder expected;
    expected.u32(2).text("client-a").text("").text("/dev/bus/usb/001/002");
    EXPECT_EQ(encoded, expected.bytes);

    ipc_rpc::rpc_param_reader reader(encoded);
    gds_ipc_interface::device_dyn_info decoded;
    ASSERT_TRUE(ipc_rpc::decode(reader, decoded));
    EXPECT_EQ(decoded, info);
}

} // namespace
