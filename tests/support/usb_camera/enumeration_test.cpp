// What libusb sees of the emulated bus before talking USB3 Vision: the root
// hub and the camera at SuperSpeed, the camera's descriptors as the USB3
// Vision standard lays them out, and its strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"

namespace usb_camera::testing {
namespace {

using enumeration_test = usb_camera_test;

// Checks what libusb reports about the emulated root hub and camera: topology, speed, descriptors,
// strings and replies on the default control pipe. Each test calls open_camera first, because the
// fixture members it then uses, such as device_ and handle_, describe the opened camera.
// Descriptor fields that hold a string index go through ascii_string, which fetches the text by
// control transfer and yields "<error>" on failure, so a broken string shows up as a failed
// comparison. Only the speed test goes further and claims the control interface to compare a
// register with the descriptors.
std::string ascii_string(libusb_device_handle* handle, uint8_t index)
{
    unsigned char text[256] = {};
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    // A negative n is a libusb error code; cast to size_t it would become a huge length, so it is
    // sorted out first.
    return n < 0 ? std::string("<error>") : std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

TEST_F(enumeration_test, CameraHangsOnRootHubAtSuperSpeed)
{
    open_camera();
    EXPECT_EQ(libusb_get_device_speed(device_), LIBUSB_SPEED_SUPER);
    EXPECT_EQ(libusb_get_bus_number(device_), 1);
    // The address libusb found by enumeration must be the one the emulation assigned.
    EXPECT_EQ(libusb_get_device_address(device_), cam_->device_address());

    libusb_device* hub = libusb_get_parent(device_);
    ASSERT_NE(hub, nullptr);
    libusb_device_descriptor hub_descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(hub, &hub_descriptor), 0);
    EXPECT_EQ(hub_descriptor.idVendor, 0x1D6B);
    EXPECT_EQ(hub_descriptor.bDeviceClass, LIBUSB_CLASS_HUB);
    EXPECT_EQ(libusb_get_device_speed(hub), LIBUSB_SPEED_SUPER);
    // A null parent marks the top of the tree, so the hub is a root hub and not one plugged in
    // between.
    EXPECT_EQ(libusb_get_parent(hub), nullptr);
    // Linux names a device on a root port by bus and port, so port 1 of bus 1 gives "1-1".
    EXPECT_EQ(cam_->sysfs_name(), "1-" + std::to_string(libusb_get_port_number(device_)));
}

TEST_F(enumeration_test, DeviceAndConfigurationDescriptorsFollowTheStandard)
{
    open_camera();
    libusb_device_descriptor device{};
    ASSERT_EQ(libusb_get_device_descriptor(device_, &device), 0);
    EXPECT_EQ(device.bcdUSB, 0x0300);
    EXPECT_EQ(device.bDeviceClass, 0xEF);       // miscellaneous, with interface association
    EXPECT_EQ(device.bDeviceSubClass, 0x02);
    EXPECT_EQ(device.bDeviceProtocol, 0x01);
    // At SuperSpeed this field is an exponent, not a byte count: 9 stands for 2^9 = 512 bytes.
    EXPECT_EQ(device.bMaxPacketSize0, 9);
    EXPECT_EQ(device.bNumConfigurations, 1);

    libusb_config_descriptor* config = nullptr;
    // The configuration is allocated by libusb and owned by the test. The references alt, ep,
    // control and info below all point into it, so it is freed last.
    ASSERT_EQ(libusb_get_active_config_descriptor(device_, &config), 0);
    ASSERT_EQ(config->bNumInterfaces, 3);
    // The interface association descriptor precedes the first interface.
    ASSERT_GE(config->extra_length, 8);
    // libusb leaves descriptors it does not parse in extra. Here that is the association
    // descriptor, whose second byte is its type, 0x0B.
    EXPECT_EQ(config->extra[1], 0x0B);
    EXPECT_EQ(config->extra[2], 0);   // first interface
    // The association has to span all three interfaces counted above, so a host treats them as one
    // function.
    EXPECT_EQ(config->extra[3], 3);   // interface count
    EXPECT_EQ(config->extra[4], 0xEF);
    EXPECT_EQ(config->extra[5], 0x05);

    struct expected_interface {
        uint8_t protocol;
        std::vector<uint8_t> endpoints;
    };
    // The position in this table is also the interface number, and the endpoints stand in
    // descriptor order: for the control interface, OUT comes before IN.
    const expected_interface expected[] = {
        {u3v::protocol_control, {u3v::control_out_endpoint, u3v::control_in_endpoint}},
        {u3v::protocol_event, {u3v::event_endpoint}},
        {u3v::protocol_stream, {u3v::stream_endpoint}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(config->interface[i].num_altsetting, 1);
        const libusb_interface_descriptor& alt = config->interface[i].altsetting[0];
        EXPECT_EQ(alt.bInterfaceNumber, i);
        EXPECT_EQ(alt.bInterfaceClass, 0xEF);
        EXPECT_EQ(alt.bInterfaceSubClass, 0x05);
        EXPECT_EQ(alt.bInterfaceProtocol, expected[i].protocol);
        // A fatal check, because the loop below indexes alt.endpoint by the expected count.
        ASSERT_EQ(alt.bNumEndpoints, expected[i].endpoints.size());
        for (size_t e = 0; e < expected[i].endpoints.size(); ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            EXPECT_EQ(ep.bEndpointAddress, expected[i].endpoints[e]);
            // The low two bits of bmAttributes hold the transfer type; the mask drops the rest.
            EXPECT_EQ(ep.bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
            // USB 3 fixes the packet size of SuperSpeed bulk endpoints at 1024 bytes.
            EXPECT_EQ(ep.wMaxPacketSize, 1024);
            libusb_ss_endpoint_companion_descriptor* companion = nullptr;
            EXPECT_EQ(libusb_get_ss_endpoint_companion_descriptor(context_, &ep, &companion), 0);
            libusb_free_ss_endpoint_companion_descriptor(companion);
        }
    }

    // The USB3 Vision device info descriptor sits in the control interface's class-specific bytes.
    const libusb_interface_descriptor& control = config->interface[0].altsetting[0];
    // Fatal, since the bytes up to offset 17 are read below.
    ASSERT_GE(control.extra_length, 20);
    const unsigned char* info = control.extra;
    EXPECT_EQ(info[0], 20);
    EXPECT_EQ(info[1], u3v::device_info_descriptor_type);
    EXPECT_EQ(info[2], u3v::device_info_descriptor_subtype);
    // The descriptor holds string indices, not text. Fetching each string and comparing it with
    // the option tests the whole chain, whichever index numbers the camera uses.
    EXPECT_EQ(ascii_string(handle_, info[12]), cam_->options().vendor_name);   // iVendorName
    EXPECT_EQ(ascii_string(handle_, info[13]), cam_->options().model_name);    // iModelName
    EXPECT_EQ(ascii_string(handle_, info[14]), cam_->options().family_name);   // iFamilyName
    EXPECT_EQ(ascii_string(handle_, info[15]), cam_->options().device_version);
    EXPECT_EQ(ascii_string(handle_, info[17]), serial_);                       // iSerialNumber
    // Only the length is compared here: the GUID has 12 characters.
    EXPECT_EQ(ascii_string(handle_, info[11]).size(), 12u);                    // iDeviceGUID
    libusb_free_config_descriptor(config);
}

TEST_F(enumeration_test, StringsAndBosDescriptor)
{
    // Passing names here shows that the device descriptor's strings follow the options the camera
    // was made with.
    open_camera({.vendor_name = "Acme Imaging", .model_name = "Model 7"});
    libusb_device_descriptor device{};
    ASSERT_EQ(libusb_get_device_descriptor(device_, &device), 0);
    EXPECT_EQ(ascii_string(handle_, device.iSerialNumber), serial_);
    EXPECT_EQ(ascii_string(handle_, device.iManufacturer), "Acme Imaging");
    EXPECT_EQ(ascii_string(handle_, device.iProduct), "Model 7");

    libusb_bos_descriptor* bos = nullptr;
    ASSERT_EQ(libusb_get_bos_descriptor(handle_, &bos), 0);
    bool superspeed = false;
    for (int i = 0; i < bos->bNumDeviceCaps; ++i) {
        libusb_ss_usb_device_capability_descriptor* ss = nullptr;
        // The call fails for a capability of another type, such as the USB 2.0 extension, and the
        // loop passes over it.
        if (libusb_get_ss_usb_device_capability_descriptor(context_, bos->dev_capability[i], &ss) == 0) {
            superspeed = (ss->wSpeedSupported & 0x08) != 0;   // 5 Gbit/s
            libusb_free_ss_usb_device_capability_descriptor(ss);
        }
    }
    EXPECT_TRUE(superspeed);
    libusb_free_bos_descriptor(bos);
}

TEST_F(enumeration_test, SpeedFieldsAgree)
{
    open_camera();
    // The device info descriptor's bmSpeedSupport ...
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(device_, &config), 0);
    const libusb_interface_descriptor& control = config->interface[0].altsetting[0];
    ASSERT_GE(control.extra_length, 20);
    // Byte 19 is the last of the 20-byte descriptor. It is copied out because config is freed
    // before the comparison.
    const uint8_t device_info_speeds = control.extra[19];
    libusb_free_config_descriptor(config);

    // ... and the BOS SuperSpeed capability name the same speeds (same bit layout).
    libusb_bos_descriptor* bos = nullptr;
    ASSERT_EQ(libusb_get_bos_descriptor(handle_, &bos), 0);
    // The checks in the loop run only for a SuperSpeed capability. Counting them and expecting
    // exactly one keeps the test from passing when there is none.
    int capabilities = 0;
    for (int i = 0; i < bos->bNumDeviceCaps; ++i) {
        libusb_ss_usb_device_capability_descriptor* ss = nullptr;
        if (libusb_get_ss_usb_device_capability_descriptor(context_, bos->dev_capability[i], &ss) != 0) {
            continue;
        }
        ++capabilities;
        EXPECT_EQ(ss->wSpeedSupported, device_info_speeds);
        // The lowest speed with every function is one the device runs at.
        ASSERT_LT(ss->bFunctionalitySupport, 16);
        // bFunctionalitySupport is a bit number in wSpeedSupported: a value of 3 tests the mask 1
        // << 3 = 8.
        EXPECT_NE(ss->wSpeedSupported & (1u << ss->bFunctionalitySupport), 0u);
        libusb_free_ss_usb_device_capability_descriptor(ss);
    }
    libusb_free_bos_descriptor(bos);
    EXPECT_EQ(capabilities, 1);

    // The speed it runs at now is among them, as USB and the SBRM tell it.
    constexpr uint8_t superspeed_bit = 1u << 3;
    EXPECT_NE(device_info_speeds & superspeed_bit, 0);
    EXPECT_EQ(libusb_get_device_speed(device_), LIBUSB_SPEED_SUPER);
    // The GenCP client talks over the bulk endpoints of interface 0, which libusb requires to be
    // claimed first.
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    plain::gencp_client gencp(handle_);
    // The SBRM has no fixed address; the ABRM tells where it starts, and register offsets are
    // added to that.
    const auto sbrm = gencp.read_u64(u3v::abrm::sbrm_address);
    ASSERT_TRUE(sbrm);
    EXPECT_EQ(gencp.read_u32(*sbrm + u3v::sbrm::current_speed), superspeed_bit);
}

TEST_F(enumeration_test, RequestsACameraDoesNotKnowStall)
{
    open_camera();
    unsigned char buffer[64];
    struct request_case {
        const char* name;
        uint8_t request_type;
        uint8_t request;
        uint16_t value;
    };
    // For GET_DESCRIPTOR the high byte of the value is the descriptor type and the low byte the
    // index: 0x0340 asks for string 0x40, beyond the camera's string indices, and 0x0600 for type
    // 6, index 0.
    const request_case cases[] = {
        {"unknown string index", 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0340},
        {"device qualifier at SuperSpeed", 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0600},
        {"vendor request", 0xC0, 0x42, 0},
        {"class request", 0xA1, 0x01, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // libusb reports a stall as LIBUSB_ERROR_PIPE. A camera that merely stayed silent would
        // run into the 500 ms timeout and give another error.
        EXPECT_EQ(libusb_control_transfer(handle_, c.request_type, c.request, c.value, 0, buffer, sizeof buffer, 500),
                  LIBUSB_ERROR_PIPE);
    }
    // After a stall the default pipe answers the next request normally.
    EXPECT_EQ(libusb_get_string_descriptor(handle_, 0, 0, buffer, sizeof buffer), 4);
}

TEST_F(enumeration_test, VendorRequestsReachAHandlerWhenSet)
{
    open_camera();
    // The handler answers the same 0xC0/0x42 request that stalls in the test above. It echoes the
    // request code, which proves that the setup packet reached it.
    cam_->set_vendor_request_handler([](const setup_packet& setup, std::span<const uint8_t>) {
        return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{setup.request, 0xAB});
    });
    unsigned char buffer[8] = {};
    // The result is the number of bytes received: 2 from the handler, although the buffer has room
    // for 8.
    EXPECT_EQ(libusb_control_transfer(handle_, 0xC0, 0x42, 0, 0, buffer, sizeof buffer, 500), 2);
    EXPECT_EQ(buffer[0], 0x42);
    EXPECT_EQ(buffer[1], 0xAB);
}

} // namespace
} // namespace usb_camera::testing
