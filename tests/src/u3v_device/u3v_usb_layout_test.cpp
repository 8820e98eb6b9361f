// Finding the USB3 Vision interfaces, endpoints and device info descriptor
// in configurations a camera may present, well-formed or not.
#include "u3v_device/u3v_usb_layout.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <vector>

#include "gds_helper/logging_fixture.h"

namespace {

using u3vdrv::impl::u3v_device_info_descriptor;
using u3vdrv::impl::u3v_usb_layout;

// Describes one interface with a single alternate setting. The extra bytes stand for the
// class-specific descriptors that libusb hands over unparsed; most interfaces here have none.
struct interface_spec {
    std::uint8_t number;
    std::uint8_t interface_class;
    std::uint8_t subclass;
    std::uint8_t protocol;
    std::vector<std::uint8_t> endpoints;
    std::vector<std::uint8_t> extra{};
};

// Owns the libusb structures of one configuration built from specs.
class config_builder {
public:
    // Builds the structures from the inside out, as libusb links them by raw pointers: endpoints
    // into a setting, the setting into an interface, the interfaces into the configuration. These
    // pointers lead into the members of this object, so config() is good only while the builder
    // lives, and a copy would still point into the original.
    explicit config_builder(std::vector<interface_spec> specs) : specs_(std::move(specs))
    {
        // All outer vectors get their final size before the loop. Growing them inside it could
        // move elements whose addresses had already been stored.
        endpoints_.resize(specs_.size());
        settings_.resize(specs_.size());
        interfaces_.resize(specs_.size());
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            for (std::uint8_t address : specs_[i].endpoints) {
                libusb_endpoint_descriptor endpoint{};
                endpoint.bEndpointAddress = address;
                endpoint.bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
                endpoints_[i].push_back(endpoint);
            }
            libusb_interface_descriptor& setting = settings_[i];
            setting.bInterfaceNumber = specs_[i].number;
            setting.bInterfaceClass = specs_[i].interface_class;
            setting.bInterfaceSubClass = specs_[i].subclass;
            setting.bInterfaceProtocol = specs_[i].protocol;
            setting.bNumEndpoints = static_cast<std::uint8_t>(endpoints_[i].size());
            // Taken only after the last endpoint was added, because push_back may move the array.
            // An interface without endpoints gets a null pointer together with a count of 0.
            setting.endpoint = endpoints_[i].empty() ? nullptr : endpoints_[i].data();
            setting.extra = specs_[i].extra.empty() ? nullptr : specs_[i].extra.data();
            setting.extra_length = static_cast<int>(specs_[i].extra.size());
            interfaces_[i].altsetting = &setting;
            interfaces_[i].num_altsetting = 1;
        }
        config_.bNumInterfaces = static_cast<std::uint8_t>(interfaces_.size());
        config_.interface = interfaces_.empty() ? nullptr : interfaces_.data();
    }
    const libusb_config_descriptor& config() const { return config_; }
    // Lets a test change an interface after building, for shapes that an interface_spec cannot
    // express.
    libusb_interface& interface_at(std::size_t i) { return interfaces_[i]; }

private:
    // Kept for as long as the configuration, since the extra pointers of the settings lead into
    // these specs.
    std::vector<interface_spec> specs_;
    std::vector<std::vector<libusb_endpoint_descriptor>> endpoints_;
    std::vector<libusb_interface_descriptor> settings_;
    std::vector<libusb_interface> interfaces_;
    libusb_config_descriptor config_{};
};

std::vector<std::uint8_t> info_descriptor()
{
    // The first byte gives the length, 20, followed by type 0x24 and subtype 0x01. The two
    // versions are little-endian: 0, 0, 1, 0 is 0x00010000. Then come eight string indexes, all
    // different so that swapped fields show, and the speed bits. The last two bytes already belong
    // to a following descriptor, and parsing has to ignore them.
    return {20, 0x24, 0x01, 0, 0, 1, 0, 0, 0, 1, 0, 7, 1, 2, 3, 4, 5, 6, 8, 0x0F, /* next */ 9, 0x24};
}

class U3vUsbLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::off); }
    static void TearDownTestSuite() { logging_.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
};

TEST_F(U3vUsbLayoutTest, FindsTheThreeFunctions)
{
    // Class 0xEF with subclass 0x05 marks the interfaces of interest, and the protocol tells them
    // apart: 0 for control, 1 for events, 2 for the stream.
    config_builder builder({
        {0, 0xEF, 0x05, 0x00, {0x81, 0x01}, info_descriptor()},
        {1, 0xEF, 0x05, 0x01, {0x82}},
        {2, 0xEF, 0x05, 0x02, {0x83}},
    });
    const auto layout = u3v_usb_layout::find(builder.config());
    ASSERT_TRUE(layout) << layout.error().message();
    EXPECT_EQ(layout->control_interface, 0);
    // The direction comes from the top bit of the address and not from the position: here the IN
    // endpoint is listed first, in the next test the OUT endpoint is, and both must be told apart
    // correctly.
    EXPECT_EQ(layout->control_in_endpoint, 0x81);
    EXPECT_EQ(layout->control_out_endpoint, 0x01);
    EXPECT_TRUE(layout->has_event_interface);
    EXPECT_EQ(layout->event_interface, 1);
    EXPECT_EQ(layout->event_endpoint, 0x82);
    EXPECT_EQ(layout->stream_interface, 2);
    EXPECT_EQ(layout->stream_endpoint, 0x83);
    const u3v_device_info_descriptor& info = layout->device_info;
    EXPECT_EQ(info.gencp_version, 0x0001'0000u);
    EXPECT_EQ(info.u3v_version, 0x0001'0000u);
    EXPECT_EQ(info.iDeviceGUID, 7);
    EXPECT_EQ(info.iVendorName, 1);
    EXPECT_EQ(info.iModelName, 2);
    EXPECT_EQ(info.iFamilyName, 3);
    EXPECT_EQ(info.iDeviceVersion, 4);
    EXPECT_EQ(info.iManufacturerInfo, 5);
    EXPECT_EQ(info.iSerialNumber, 6);
    EXPECT_EQ(info.iUserDefinedName, 8);
    EXPECT_EQ(info.bmSpeedSupport, 0x0F);
}

TEST_F(U3vUsbLayoutTest, EventInterfaceIsOptional)
{
    struct row {
        const char* name;
        std::vector<interface_spec> specs;
    };
    // An event interface that has no endpoint cannot deliver anything and is treated as if it were
    // absent. The rest of the camera stays usable in both rows.
    const row rows[] = {
        {"absent", {{0, 0xEF, 0x05, 0x00, {0x01, 0x81}}, {1, 0xEF, 0x05, 0x02, {0x82}}}},
        {"without endpoint",
         {{0, 0xEF, 0x05, 0x00, {0x01, 0x81}}, {1, 0xEF, 0x05, 0x01, {}}, {2, 0xEF, 0x05, 0x02, {0x82}}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        config_builder builder(r.specs);
        const auto layout = u3v_usb_layout::find(builder.config());
        ASSERT_TRUE(layout);
        EXPECT_FALSE(layout->has_event_interface);
        EXPECT_EQ(layout->event_endpoint, 0);
        EXPECT_EQ(layout->control_in_endpoint, 0x81);
        EXPECT_EQ(layout->control_out_endpoint, 0x01);
        EXPECT_EQ(layout->device_info.bLength, 0) << "no descriptor: all fields 0";
    }
}

TEST_F(U3vUsbLayoutTest, UnusableConfigurationsAreRefused)
{
    struct row {
        const char* name;
        std::vector<interface_spec> specs;
    };
    // Each row breaks one requirement: a control interface of the right class with one IN and one
    // OUT endpoint, and a stream interface with an endpoint. Two control endpoints are not enough
    // if both have the same direction.
    const row rows[] = {
        {"no interfaces", {}},
        {"no control interface", {{1, 0xEF, 0x05, 0x01, {0x82}}, {2, 0xEF, 0x05, 0x02, {0x83}}}},
        {"control of another class", {{0, 0xFF, 0x05, 0x00, {0x01, 0x81}}, {2, 0xEF, 0x05, 0x02, {0x83}}}},
        {"no stream interface", {{0, 0xEF, 0x05, 0x00, {0x01, 0x81}}, {1, 0xEF, 0x05, 0x01, {0x82}}}},
        {"control with one endpoint", {{0, 0xEF, 0x05, 0x00, {0x81}}, {2, 0xEF, 0x05, 0x02, {0x83}}}},
        {"control with no endpoint", {{0, 0xEF, 0x05, 0x00, {}}, {2, 0xEF, 0x05, 0x02, {0x83}}}},
        {"stream with no endpoint", {{0, 0xEF, 0x05, 0x00, {0x01, 0x81}}, {2, 0xEF, 0x05, 0x02, {}}}},
        {"control endpoints both IN", {{0, 0xEF, 0x05, 0x00, {0x81, 0x82}}, {2, 0xEF, 0x05, 0x02, {0x83}}}},
        {"control endpoints both OUT", {{0, 0xEF, 0x05, 0x00, {0x01, 0x02}}, {2, 0xEF, 0x05, 0x02, {0x83}}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        config_builder builder(r.specs);
        const auto layout = u3v_usb_layout::find(builder.config());
        ASSERT_FALSE(layout);
        // One error covers all the reasons, so a caller cannot tell from the code which
        // requirement was missed.
        EXPECT_EQ(layout.error(), std::make_error_code(std::errc::operation_not_supported));
    }
}

TEST_F(U3vUsbLayoutTest, InterfacesWithoutSettingsAreSkipped)
{
    // Two interfaces qualify as control, so the result shows which one was taken once the first
    // has no settings.
    config_builder builder({
        {0, 0xEF, 0x05, 0x00, {0x01, 0x81}},
        {1, 0xEF, 0x05, 0x00, {0x02, 0x82}},
        {2, 0xEF, 0x05, 0x02, {0x83}},
    });
    // Only the count is cleared and the pointer to the setting stays valid, so the search has to
    // go by the count.
    builder.interface_at(0).num_altsetting = 0;
    const auto layout = u3v_usb_layout::find(builder.config());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->control_interface, 1);
}

TEST(U3vDeviceInfoDescriptorTest, OnlyAWellFormedDescriptorIsRead)
{
    struct row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // The model index serves as the sign of success: it is 2 if the descriptor was read and 0
        // if it was refused, because refusal leaves the fields at zero.
        std::uint8_t model_index;
    };
    const auto good = info_descriptor();
    // Returns a copy with one byte replaced, so that the rows stay independent and good remains
    // intact.
    const auto with_byte = [&good](std::size_t index, std::uint8_t value) {
        std::vector<std::uint8_t> changed;
        for (std::size_t i = 0; i < good.size(); ++i)
            changed.push_back(i == index ? value : good[i]);
        return changed;
    };
    // The buffer holds 22 bytes, so a length of 21 would fit. It is refused for not being exactly
    // 20 and not for lack of data.
    const auto wrong_length = with_byte(0, 21);
    const auto wrong_type = with_byte(1, 0x25);
    // The row cut to 19 bytes still announces 20 in its first byte, so the parser must compare
    // that with what it was given before reading the last field.
    const row rows[] = {
        {"well formed", good, 2},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 19), 0},
        {"wrong length", wrong_length, 0},
        {"wrong type", wrong_type, 0},
        {"empty", {}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(u3v_device_info_descriptor::parse(r.bytes).iModelName, r.model_index);
    }
}

} // namespace
