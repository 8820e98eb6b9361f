// Register nodes over a counting device: partial and oversized requests,
// the missing port, address and length queries, notification and the
// length bound refused at load.
#include "genicam_parser/impl/register_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "support/fake_device_port.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::fake_device_port;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Loads small register descriptions, binds a fake device to their port node and drives them
// through the node interfaces. The error codes answered are compared with what the device saw: its
// memory, its last transfer length and its read and write counts. Calls that return an error code
// test as false on success, hence the ASSERT_FALSE around bind, get and set. Tests that expect a
// transfer bind the device first, while those about address, length or access mode do without one.
constexpr const char* sixteen_bytes = R"(<Register Name="R"><Address>0x10</Address><Length>16</Length>
    <pPort>Device</pPort><PollingTime>250</PollingTime></Register>)";

TEST(register_node, reads_a_prefix_and_refuses_requests_longer_than_the_register)
{
    auto document = load_nodes(sixteen_bytes);
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    // A fifth byte is set so that the device holds data past the 4-byte prefix asked for below.
    device.poke(0x10, {1, 2, 3, 4, 5});
    auto& reg = node<IRegister>(*document, "R");

    std::array<std::byte, 4> prefix{};
    ASSERT_FALSE(reg.get(prefix, 0));
    EXPECT_EQ(prefix, (std::array{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}}));
    // Only the bytes asked for are read from the device, not the whole 16-byte register.
    EXPECT_EQ(device.last_length(), 4U);

    // Clears the count of the read above, so that the zero checked below speaks for the refused
    // calls alone.
    device.reset_counts();
    // 20 bytes against a register of 16: the request is refused as a whole, not cut down to what
    // fits.
    std::array<std::byte, 20> too_long{};
    EXPECT_EQ(reg.get(too_long, 0), code(errors::invalid_parameter));
    EXPECT_EQ(reg.set(too_long, 0), code(errors::invalid_parameter));
    EXPECT_EQ(device.reads() + device.writes(), 0);

    EXPECT_EQ(reg.get_address(0), 0x10);
    EXPECT_EQ(reg.get_length(0), 16U);
    EXPECT_EQ(reg.get_polling_time(), 250U);
    // The description names no AccessMode, and the register answers RW.
    EXPECT_EQ(reg.get_access_mode(), Access_t::RW);
}

TEST(register_node, writes_reach_the_device_and_notify_dependents)
{
    auto document = load_nodes(sixteen_bytes);
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    auto& reg = node<IRegister>(*document, "R");
    int changes = 0;
    reg.set_callback([&](INode&) { ++changes; });
    const std::array bytes{std::byte{0xAA}, std::byte{0xBB}};
    ASSERT_FALSE(reg.set(bytes, 0));
    // The third byte still being 0 shows that a 2-byte write is not padded to the register's
    // length.
    EXPECT_EQ(device.peek(0x10, 3), (std::vector<std::uint8_t>{0xAA, 0xBB, 0}));
    // One set gives one notification, however many bytes it writes.
    EXPECT_EQ(changes, 1);
}

TEST(register_node, address_and_length_follow_their_links)
{
    auto document = load_nodes(R"(<Integer Name="Base"><Value>0x40</Value></Integer>
        <Integer Name="Len"><Value>3</Value></Integer>
        <Register Name="R"><pAddress>Base</pAddress><pLength>Len</pLength><pPort>Device</pPort></Register>)");
    // No device is bound: address and length come from the linked nodes, not from the port.
    auto& reg = node<IRegister>(*document, "R");
    EXPECT_EQ(reg.get_address(0), 0x40);
    EXPECT_EQ(reg.get_length(0), 3U);
    // Changing Len must show in the next query, so a length once read may not be kept past a
    // change of its node.
    ASSERT_FALSE(node<IInteger>(*document, "Len").set_val(2, 0));
    EXPECT_EQ(reg.get_length(0), 2U);
    EXPECT_FALSE(reg.get_polling_time());
}

TEST(register_node, without_a_port_fails_as_not_implemented_before_the_access_check)
{
    // Declared before load_nodes so that it is in place while the document with the unknown pPort
    // loads.
    log_capture log;
    auto document = load_nodes(R"(<Register Name="R"><Address>0</Address><Length>4</Length>
        <AccessMode>RO</AccessMode><pPort>Nowhere</pPort></Register>)");
    auto& reg = node<IRegister>(*document, "R");
    std::array<std::byte, 4> bytes{};
    EXPECT_EQ(reg.get(bytes, 0), code(errors::not_implemented));
    EXPECT_EQ(reg.set(bytes, 0), code(errors::not_implemented)) << "RO, but the port is checked first";
}

TEST(register_node, access_mode_is_checked)
{
    auto document = load_nodes(R"(<Register Name="RO"><Address>0</Address><Length>4</Length>
        <AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
        <Register Name="WO"><Address>0</Address><Length>4</Length>
        <AccessMode>WO</AccessMode><pPort>Device</pPort></Register>)");
    std::array<std::byte, 4> bytes{};
    // No device is bound in this test, so the refusal comes from the access mode alone, without
    // any transfer.
    EXPECT_EQ(node<IRegister>(*document, "RO").set(bytes, 0), code(errors::access_denied));
    EXPECT_EQ(node<IRegister>(*document, "WO").get(bytes, 0), code(errors::access_denied));
}

// Each fragment declares both a Register R and a StringReg S, since the bound applies to either
// kind. load_messages is the number of log lines expected from loading: 2 for the two constant
// lengths, 0 for pLength, whose value is judged only when the register is used.
struct oversized_case {
    const char* name;
    const char* fragment;
    std::size_t load_messages;
};

class register_oversized : public ::testing::TestWithParam<oversized_case> {};

// A camera may name any 64-bit length; beyond 16 MiB it is refused, never
// used, whether the length is a constant or comes from a pLength node.
TEST_P(register_oversized, is_refused_without_device_access)
{
    const auto& row = GetParam();
    log_capture log;
    auto document = load_nodes(row.fragment);
    EXPECT_EQ(log.lines().size(), row.load_messages);
    fake_device_port device;
    // The device is bound so that a transfer would be possible; otherwise the zero counts at the
    // end would prove nothing.
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    // The request itself is small. What is refused is the register's own length, which is why the
    // answer is index_out_of_range and not the invalid_parameter of a request that is too long.
    std::array<std::byte, 4> bytes{};
    for (const char* name : {"R", "S"}) {
        SCOPED_TRACE(name);
        INode* found = document->find_node(name);
        ASSERT_NE(found, nullptr);
        // The node kind picks the cast: R is used as raw bytes and S as text, and both must give
        // the same error.
        if (found->get_interface_kind() == interface_kind::IRegister) {
            EXPECT_EQ(static_cast<IRegister*>(found)->get(bytes, 0), code(errors::index_out_of_range));
            EXPECT_EQ(static_cast<IRegister*>(found)->set(bytes, 0), code(errors::index_out_of_range));
        } else {
            auto& text = *static_cast<IString*>(found);
            EXPECT_EQ(text.get_val(0).error(), code(errors::index_out_of_range));
            EXPECT_EQ(text.set_val("A", 0), code(errors::index_out_of_range));
        }
    }
    EXPECT_EQ(device.reads() + device.writes(), 0);
}

// 0x1000001 is 16777217, one byte over 16 MiB and so the smallest length refused.
// 0x7FFFFFFFFFFFFFFF is the largest value a signed 64-bit node can hold.
INSTANTIATE_TEST_SUITE_P(
    block_registers, register_oversized,
    ::testing::Values(
        oversized_case{"constant",
                       R"(<Register Name="R"><Address>0</Address><Length>0x1000001</Length><pPort>Device</pPort>
                          </Register><StringReg Name="S"><Address>0</Address><Length>0x1000001</Length>
                          <pPort>Device</pPort></StringReg>)",
                       2},
        oversized_case{"from_length_node",
                       R"(<Integer Name="Len"><Value>0x7FFFFFFFFFFFFFFF</Value></Integer>
                          <Register Name="R"><Address>0</Address><pLength>Len</pLength><pPort>Device</pPort>
                          </Register><StringReg Name="S"><Address>0</Address><pLength>Len</pLength>
                          <pPort>Device</pPort></StringReg>)",
                       0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// 0x1000000 is 16777216, exactly 16 MiB: it loads without a message and can be read. Together with
// the constant 0x1000001 above it pins the bound to the byte.
TEST(register_node, the_bound_itself_is_accepted)
{
    log_capture log;
    auto document = load_nodes(R"(<Register Name="R"><Address>0</Address><Length>0x1000000</Length>
        <pPort>Device</pPort></Register>)");
    EXPECT_TRUE(log.lines().empty());
    fake_device_port device;
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(&device, 0));
    std::array<std::byte, 4> bytes{};
    EXPECT_FALSE(node<IRegister>(*document, "R").get(bytes, 0));
}

} // namespace
