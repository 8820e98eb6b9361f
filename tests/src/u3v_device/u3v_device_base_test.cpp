// Claim of a USB3 Vision device against bootstrap registers in memory: what
// is read, what refuses a camera, and the operations of a claimed device.
#include "u3v_device/u3v_device_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gencp_fake/fake_gencp_channel.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace {

using namespace u3vdrv::impl;
using gencp_fake::fake_gencp_channel;
using u3vdrv::u3vdrv_errc;
using bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t sbrm_base = 0x1000;
constexpr std::uint64_t eirm_base = 0x2000;
constexpr std::uint64_t sirm_base = 0x3000;
constexpr std::uint64_t manifest_base = 0x4000;
constexpr std::size_t memory_size = 0x8000;
constexpr std::uint64_t sbrm_supported = 1u << 9;
constexpr std::uint64_t user_name_available = 1u << 0;

// A camera's register memory with every value a test may change.
struct camera_registers {
    std::uint64_t device_capability = sbrm_supported | user_name_available;
    std::uint32_t command_length = 1024;
    std::uint32_t ack_length = 512;
    std::uint32_t response_time_ms = 300;
    std::uint64_t u3vcp_capability = 0b11; // SIRM and EIRM
    std::uint64_t manifest_count = 2;
    std::string user_name = "bench left";

    bytes image() const
    {
        bytes memory(memory_size);
        std::span<std::uint8_t> m(memory);
        std::copy(user_name.begin(), user_name.end(), memory.begin() + 0x184);
        store_le(m, 0x1C4, device_capability);
        store_le(m, 0x1CC, response_time_ms);
        store_le(m, 0x1D0, manifest_base);
        store_le(m, 0x1D8, sbrm_base);
        store_le(m, sbrm_base + 0x04, u3vcp_capability);
        store_le(m, sbrm_base + 0x14, command_length);
        store_le(m, sbrm_base + 0x18, ack_length);
        store_le(m, sbrm_base + 0x20, sirm_base);
        store_le<std::uint32_t>(m, sbrm_base + 0x28, 0x40);
        store_le(m, sbrm_base + 0x2C, eirm_base);
        store_le<std::uint32_t>(m, sbrm_base + 0x34, 0x40);
        store_le<std::uint32_t>(m, eirm_base + 0x04, 1024); // Maximum_Event_Transfer_Length
        store_le(m, manifest_base, manifest_count);
        for (std::uint64_t i = 0; i < 2; ++i) {
            const std::uint64_t entry = manifest_base + 8 + i * 64;
            store_le<std::uint32_t>(m, entry, 0x0001'0203);
            store_le<std::uint32_t>(m, entry + 4, static_cast<std::uint32_t>(i) << 10);
            store_le<std::uint64_t>(m, entry + 8, 0x10000 + i * 0x1000);
            store_le<std::uint64_t>(m, entry + 16, 1234 + i);
            m[entry + 24] = 0xAB;
        }
        return memory;
    }
};

class quiet_event_channel final : public event_channel_base {
public:
    using event_channel_base::event_channel_base;

private:
    std::error_code start_queue(std::uint32_t, std::uint32_t) override { return {}; }
    void stop_queue() override {}
};

class memory_device final : public u3v_device_base {
public:
    memory_device(camera_registers registers, std::string model = "EMU-1", std::string serial = "S1",
                  u3v_device_info_descriptor info = {})
        : u3v_device_base(info, 0x1209, 0x0001, "Orv", std::move(model), std::move(serial)),
          registers_(std::move(registers))
    {
    }
    ~memory_device() override { close_channels(); }

    std::optional<std::error_code> event_channel_failure;
    std::map<std::uint8_t, std::string> strings;
    fake_gencp_channel* channel = nullptr;
    // Whether the channel made before was still alive when the next was made.
    bool earlier_channel_alive = false;

    std::string get_usb_location_name() const override { return "usb@1.2 "; }
    std::error_code vendor_control_read(std::uint8_t, std::uint16_t, std::uint16_t, std::span<std::uint8_t>,
                                        unsigned) override
    {
        return {};
    }
    std::error_code vendor_control_write(std::uint8_t, std::uint16_t, std::uint16_t, std::span<const std::uint8_t>,
                                         unsigned) override
    {
        return {};
    }
    std::error_code reset_device() override { return {}; }
    expected<std::shared_ptr<control_channel_base>> create_u3v_control_channel_() override
    {
        auto created = std::make_shared<fake_gencp_channel>(memory_size, get_log_id());
        created->memory = registers_.image();
        channel = created.get();
        earlier_channel_alive = !last_channel_.expired();
        last_channel_ = created;
        return created;
    }
    expected<std::shared_ptr<event_channel_base>> create_event_channel_(event_callback callback) override
    {
        if (event_channel_failure)
            return std::unexpected(*event_channel_failure);
        return std::make_shared<quiet_event_channel>(*this, eirm_address(), std::move(callback));
    }
    expected<std::string> get_string_descriptor(std::uint8_t index) override
    {
        const auto found = strings.find(index);
        if (found == strings.end())
            return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        return found->second;
    }
    std::optional<stream_interface_info> get_stream_interface_info(std::uint32_t n) const override
    {
        if (n != 0)
            return std::nullopt;
        return stream_interface_info{2, 0x83, {}};
    }

private:
    camera_registers registers_;
    std::weak_ptr<control_channel_base> last_channel_;
};

class U3vDeviceBaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging_.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
    log_capture log_;
};

TEST_F(U3vDeviceBaseTest, ClaimReadsLimitsManifestAndStartsEvents)
{
    memory_device device({});
    ASSERT_FALSE(device.claim({}));
    EXPECT_TRUE(device.channels_open());
    EXPECT_EQ(device.max_write_mem_length(), 1024u - 20);
    EXPECT_EQ(device.max_read_mem_length(), 512u - 12);
    EXPECT_EQ(device.sbrm_address(), sbrm_base);
    EXPECT_EQ(device.eirm_address(), eirm_base);
    ASSERT_EQ(device.get_manifest_entries().size(), 2u);
    const manifest_entry& second = device.get_manifest_entries()[1];
    EXPECT_EQ(second.register_address, 0x11000u);
    EXPECT_EQ(second.file_size, 1235u);
    EXPECT_EQ(second.file_format(), 1u);
    EXPECT_EQ(second.sha1_hash[0], 0xAB);
    // The event channel switched events on.
    EXPECT_EQ(load_le<std::uint32_t>(device.channel->memory, eirm_base), 1u);
    EXPECT_NE(log_.text().find("info||EMU-1 (S1)|    MFT genicam_file_version=0x10203, schema/type=0x400, type=1, "
                               "addr=0x11000, size=1235, hash (uint32_t)=0xab."),
              std::string::npos)
        << log_.text();
    EXPECT_NE(log_.text().find("trace||EMU-1 (S1)|    SBRM_Supported = true."), std::string::npos);
    EXPECT_NE(log_.text().find("trace||EMU-1 (S1)|    Family_Register_Available = false."), std::string::npos);
    EXPECT_NE(log_.text().find("trace||EMU-1 (S1)| Manifest table entries: 2"), std::string::npos);

    const auto setup = device.get_stream_channel_setup_info(0);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->interface_number, 2u);
    EXPECT_EQ(setup->endpoint_address, 0x83u);
    EXPECT_EQ(setup->sirm_address, sirm_base);
    EXPECT_FALSE(device.get_stream_channel_setup_info(1));

    device.set_control_channel_timeout(1500);
    EXPECT_EQ(device.control_channel_timeout(), 1500);
    ASSERT_FALSE(device.fire_test_event());
    EXPECT_EQ(load_le<std::uint32_t>(device.channel->memory, eirm_base + 8), 1u);

    device.close_channels();
    EXPECT_FALSE(device.channels_open());
    EXPECT_TRUE(device.get_manifest_entries().empty());
    EXPECT_EQ(device.control_channel_timeout(), 0);
}

TEST_F(U3vDeviceBaseTest, CameraWithoutEventsHasNoEventChannel)
{
    camera_registers registers;
    registers.u3vcp_capability = 0b01;
    memory_device device(registers);
    device.event_channel_failure = std::make_error_code(std::errc::operation_not_supported);
    EXPECT_FALSE(device.claim({}));
    EXPECT_EQ(device.eirm_address(), 0u);
}

TEST_F(U3vDeviceBaseTest, RefusedCamerasStayUnclaimed)
{
    struct row {
        const char* name;
        camera_registers registers;
        std::optional<std::error_code> event_channel_failure;
        std::error_code error;
    };
    const auto with = [](auto change) {
        camera_registers registers;
        change(registers);
        return registers;
    };
    const std::error_code wrong_config = make_error_code(u3vdrv_errc::wrong_config);
    const std::error_code not_supported = std::make_error_code(std::errc::operation_not_supported);
    const row rows[] = {
        {"no SBRM", with([](auto& r) { r.device_capability = user_name_available; }), {}, not_supported},
        {"manifest count 0", with([](auto& r) { r.manifest_count = 0; }), {}, wrong_config},
        {"manifest count 65", with([](auto& r) { r.manifest_count = 65; }), {}, wrong_config},
        {"manifest count beyond 32 bits", with([](auto& r) { r.manifest_count = 1ull << 40; }), {}, wrong_config},
        {"command length without payload", with([](auto& r) { r.command_length = 20; }), {}, wrong_config},
        {"acknowledge length without payload", with([](auto& r) { r.ack_length = 12; }), {}, wrong_config},
        {"command length of zero", with([](auto& r) { r.command_length = 0; }), {}, wrong_config},
        {"command length beyond 16 bits", with([](auto& r) { r.command_length = 0x10000; }), {}, wrong_config},
        {"acknowledge length beyond 16 bits", with([](auto& r) { r.ack_length = 0xFFFF'FFFF; }), {}, wrong_config},
        {"EIRM without event interface", {}, not_supported, not_supported},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        memory_device device(r.registers);
        device.event_channel_failure = r.event_channel_failure;
        log_.clear();
        EXPECT_EQ(device.claim({}), r.error);
        if (r.event_channel_failure) {
            EXPECT_NE(log_.text().find("error||EMU-1 (S1)| Failed to open U3V event interface."), std::string::npos)
                << log_.text();
        }
        EXPECT_FALSE(device.channels_open());
        bytes word(4);
        EXPECT_EQ(device.read_mem(0, word, u3vdrv::mem_access_flags::none, 0).error(),
                  make_error_code(u3vdrv_errc::device_not_open));
        EXPECT_EQ(device.max_read_mem_length().error(), std::make_error_code(std::errc::not_connected));
    }
}

TEST_F(U3vDeviceBaseTest, ClaimingTwiceStartsAfresh)
{
    memory_device device({});
    ASSERT_FALSE(device.claim({}));
    ASSERT_FALSE(device.claim({}));
    // The first channel (and the interface it claimed) was gone before the second was made.
    EXPECT_FALSE(device.earlier_channel_alive);
    EXPECT_TRUE(device.channels_open());
    EXPECT_EQ(device.get_manifest_entries().size(), 2u);
}

TEST_F(U3vDeviceBaseTest, RegisterAccessesRacingReclaimsSeeAWholeChannelOrNone)
{
    // Readers on other threads while the owner closes and claims again: each
    // access finishes on the channel it started with (ThreadSanitizer and
    // AddressSanitizer see a channel freed under a reader).
    memory_device device({});
    ASSERT_FALSE(device.claim({}));
    const std::error_code not_open = make_error_code(u3vdrv_errc::device_not_open);
    std::atomic<int> unexpected_results{0};
    {
        std::vector<std::jthread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    bytes word(8);
                    const auto read = device.read_mem(0x1D8, word, u3vdrv::mem_access_flags::none, 0);
                    const bool whole = read && load_le<std::uint64_t>(word, 0) == sbrm_base;
                    if (!whole && !(!read && read.error() == not_open))
                        ++unexpected_results;
                    (void)device.max_read_mem_length();
                    (void)device.control_channel_timeout();
                }
            });
        }
        for (int round = 0; round < 200; ++round) {
            if (round % 2 == 0)
                device.close_channels();
            ASSERT_FALSE(device.claim({}));
        }
    }
    EXPECT_EQ(unexpected_results.load(), 0);
}

TEST_F(U3vDeviceBaseTest, UserDefinedName)
{
    memory_device device({});
    ASSERT_FALSE(device.claim({}));
    EXPECT_EQ(device.read_user_defined_name(), "bench left");

    ASSERT_FALSE(device.write_user_defined_name("right"));
    EXPECT_EQ(device.read_user_defined_name(), "right");
    EXPECT_EQ(device.channel->memory[0x184 + 5], 0);

    const std::string seventy(70, 'n');
    ASSERT_FALSE(device.write_user_defined_name(seventy));
    const bytes stored(device.channel->memory.begin() + 0x184, device.channel->memory.begin() + 0x184 + 64);
    EXPECT_EQ(stored, bytes(64, 'n')) << "64 bytes, no terminating zero";
    EXPECT_EQ(device.read_user_defined_name(), std::string(64, 'n'));

    camera_registers without;
    without.device_capability = sbrm_supported;
    memory_device nameless(without);
    ASSERT_FALSE(nameless.claim({}));
    const std::error_code not_supported = std::make_error_code(std::errc::operation_not_supported);
    EXPECT_EQ(nameless.read_user_defined_name().error(), not_supported);
    EXPECT_EQ(nameless.write_user_defined_name("x"), not_supported);
}

TEST_F(U3vDeviceBaseTest, DisplayNameAndLogText)
{
    struct row {
        std::string model;
        std::string serial;
        std::string display;
    };
    const row rows[] = {
        {"EMU-1", "S1", "EMU-1 (S1)"},
        {"", "S1", "<product_name> (S1)"},
        {"EMU-1", "", "EMU-1 (<serial>)"},
        {"", "", "<product_name> (<serial>)"},
    };
    for (const row& r : rows) {
        memory_device device({}, r.model, r.serial);
        EXPECT_EQ(device.display_name(), r.display);
        EXPECT_EQ(device.get_log_id(), "|" + r.display + "|");
    }
}

TEST_F(U3vDeviceBaseTest, DescriptorStringsNeedAnIndex)
{
    u3v_device_info_descriptor info;
    info.iFamilyName = 4;
    info.iDeviceVersion = 5;
    memory_device device({}, "EMU-1", "S1", info);
    device.strings = {{4, "EMU"}, {5, "1.0.0"}};
    EXPECT_EQ(device.read_family_name(), "EMU");
    EXPECT_EQ(device.read_device_version(), "1.0.0");
    const std::error_code not_supported = std::make_error_code(std::errc::operation_not_supported);
    EXPECT_EQ(device.read_manufacturer_info().error(), not_supported);
    EXPECT_EQ(device.read_user_defined_name_descriptor().error(), not_supported);
    EXPECT_EQ(device.read_device_guid().error(), not_supported);

    ASSERT_FALSE(device.claim({}));
    EXPECT_NE(log_.text().find("info||EMU-1 (S1)| Device Version = '1.0.0'."), std::string::npos) << log_.text();
}

} // namespace
