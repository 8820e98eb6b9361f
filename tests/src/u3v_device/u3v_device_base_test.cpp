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
#include "memory_device.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace {

using namespace u3vdrv::impl;
using namespace u3v_device_test;
using gencp_fake::fake_gencp_channel;
using u3vdrv::u3vdrv_errc;

// The tests drive a memory_device, whose registers are plain memory, through claim() and then look
// at three things: the values the claim read, the bytes it wrote to the registers, and the text in
// log_. The logging control is shared by the whole suite, while each test gets its own log_.
class U3vDeviceBaseTest : public ::testing::Test {
protected:
    // Trace level is needed because some expected lines are logged at trace; a higher level would
    // drop them before log_ could see them.
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging_.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging_;
    log_capture log_;
};

TEST_F(U3vDeviceBaseTest, ClaimReadsLimitsManifestAndStartsEvents)
{
    memory_device device({});
    // claim() returns a std::error_code, so false means success. The assertion stops the test here
    // because all that follows reads what the claim stored.
    ASSERT_FALSE(device.claim({}));
    EXPECT_TRUE(device.channels_open());
    // The limits are payload sizes, not packet sizes: a command of 1024 bytes loses 20 to its
    // header and address, leaving 1004 to write, and an acknowledge of 512 loses 12, leaving 500
    // to read.
    EXPECT_EQ(device.max_write_mem_length(), 1024u - 20);
    EXPECT_EQ(device.max_read_mem_length(), 512u - 12);
    EXPECT_EQ(device.sbrm_address(), sbrm_base);
    EXPECT_EQ(device.eirm_address(), eirm_base);
    ASSERT_EQ(device.get_manifest_entries().size(), 2u);
    // The second entry is examined because it is only right if the table was stepped through with
    // the correct entry size.
    const manifest_entry second = device.get_manifest_entries()[1];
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

    // Stream channels are counted from 0 and this camera has one, so index 1 below gives no
    // result. In endpoint address 0x83 the top bit marks the IN direction and the rest is endpoint
    // 3.
    const auto setup = device.get_stream_channel_setup_info(0);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->interface_number, 2u);
    EXPECT_EQ(setup->endpoint_address, 0x83u);
    EXPECT_EQ(setup->sirm_address, sirm_base);
    EXPECT_FALSE(device.get_stream_channel_setup_info(1));

    device.set_control_channel_timeout(1500);
    EXPECT_EQ(device.control_channel_timeout(), 1500);
    ASSERT_FALSE(device.fire_test_event());
    // The test event is requested through a register 8 bytes into the EIRM, so the 1 found there
    // shows that the call reached the camera.
    EXPECT_EQ(load_le<std::uint32_t>(device.channel->memory, eirm_base + 8), 1u);

    // Closing also drops what the claim had read: the manifest is empty again, and the timeout
    // reads 0 instead of the 1500 set above because there is no control channel to ask.
    device.close_channels();
    EXPECT_FALSE(device.channels_open());
    EXPECT_TRUE(device.get_manifest_entries().empty());
    EXPECT_EQ(device.control_channel_timeout(), 0);
}

TEST_F(U3vDeviceBaseTest, CameraWithoutEventsHasNoEventChannel)
{
    camera_registers registers;
    // Only the lowest capability bit stays set, so the camera announces no event registers and the
    // EIRM address remains 0.
    registers.u3vcp_capability = 0b01;
    memory_device device(registers);
    // Opening an event channel would fail with this error, so a claim that succeeds shows that
    // none was attempted.
    device.event_channel_failure = std::make_error_code(std::errc::operation_not_supported);
    EXPECT_FALSE(device.claim({}));
    EXPECT_EQ(device.eirm_address(), 0u);
}

TEST_F(U3vDeviceBaseTest, RefusedCamerasStayUnclaimed)
{
    struct row {
        const char* name;
        camera_registers registers;
        // When this is empty the event channel opens normally and the refusal must come from the
        // registers alone.
        std::optional<std::error_code> event_channel_failure;
        std::error_code error;
    };
    // Starts from registers that can be claimed and applies one change, so that each refusal has a
    // single cause.
    const auto with = [](auto change) {
        camera_registers registers;
        change(registers);
        return registers;
    };
    const std::error_code wrong_config = make_error_code(u3vdrv_errc::wrong_config);
    const std::error_code not_supported = std::make_error_code(std::errc::operation_not_supported);
    // The length rows sit on the edge: a command of 20 bytes or an acknowledge of 12 is all
    // overhead and leaves 0 bytes of payload. A command length of 0 is below even that, and an
    // unsigned 0 - 20 would wrap to a huge limit. The manifest count is a 64-bit value, so it has
    // to be judged before it is narrowed.
    const row rows[] = {
        {"no SBRM", with([](auto& r) { r.device_capability = user_name_available; }), {}, not_supported},
        {"manifest count 0", with([](auto& r) { r.manifest_count = 0; }), {}, wrong_config},
        {"manifest count 65", with([](auto& r) { r.manifest_count = 65; }), {}, wrong_config},
        {"manifest count beyond 32 bits", with([](auto& r) { r.manifest_count = 1ull << 40; }), {}, wrong_config},
        {"command length without payload", with([](auto& r) { r.command_length = 20; }), {}, wrong_config},
        {"acknowledge length without payload", with([](auto& r) { r.ack_length = 12; }), {}, wrong_config},
        {"command length of zero", with([](auto& r) { r.command_length = 0; }), {}, wrong_config},
        {"EIRM without event interface", {}, not_supported, not_supported},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        memory_device device(r.registers);
        device.event_channel_failure = r.event_channel_failure;
        // Without this, a message logged for an earlier row could satisfy the search below.
        log_.clear();
        EXPECT_EQ(device.claim({}), r.error);
        if (r.event_channel_failure) {
            EXPECT_NE(log_.text().find("error||EMU-1 (S1)| Failed to open U3V event interface."), std::string::npos)
                << log_.text();
        }
        // A refused claim must leave nothing half open, even when it failed late, as in the last
        // row, where the registers had been accepted before the event interface failed.
        EXPECT_FALSE(device.channels_open());
        bytes word(4);
        EXPECT_EQ(device.read_mem(0, word, u3vdrv::mem_access_flags::none, 0).error(),
                  make_error_code(u3vdrv_errc::device_not_open));
        // The same closed state is reported with two codes: memory access gives device_not_open
        // from the driver category, the length limits give the generic not_connected.
        EXPECT_EQ(device.max_read_mem_length().error(), std::make_error_code(std::errc::not_connected));
    }
}

TEST_F(U3vDeviceBaseTest, ClaimingTwiceStartsAfresh)
{
    memory_device device({});
    ASSERT_FALSE(device.claim({}));
    // The second claim comes without closing first, so claim() itself has to let go of the old
    // channel.
    ASSERT_FALSE(device.claim({}));
    // The first channel (and the interface it claimed) was gone before the second was made.
    EXPECT_FALSE(device.earlier_channel_alive);
    EXPECT_TRUE(device.channels_open());
    // Still 2 and not 4: the second claim replaces the entries of the first instead of adding to
    // them.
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
    // The readers only count what is wrong, and the test thread checks the total once they have
    // ended.
    std::atomic<int> unexpected_results{0};
    {
        // The vector has its own scope because destroying a jthread requests its stop and joins
        // it. All readers are therefore finished before the count is read, and also before the
        // device goes away if an assertion leaves the test early.
        std::vector<std::jthread> readers;
        for (int r = 0; r < 3; ++r) {
            readers.emplace_back([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    bytes word(8);
                    const auto read = device.read_mem(0x1D8, word, u3vdrv::mem_access_flags::none, 0);
                    // The 8 bytes at 0x1D8 hold the SBRM address, so a read that succeeds must
                    // return exactly that. The one acceptable failure is device_not_open, met
                    // between a close and the next claim.
                    const bool whole = read && load_le<std::uint64_t>(word, 0) == sbrm_base;
                    if (!whole && !(!read && read.error() == not_open))
                        ++unexpected_results;
                    (void)device.max_read_mem_length();
                    (void)device.control_channel_timeout();
                }
            });
        }
        for (int round = 0; round < 200; ++round) {
            // Even rounds close before claiming and odd rounds claim over an open channel, so
            // readers meet both ways of losing their channel, 100 times each.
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
    // The old name "bench left" is longer than "right". Without a zero written after the fifth
    // character, the rest of it would remain and the name would read back as "right left".
    EXPECT_EQ(device.channel->memory[0x184 + 5], 0);

    const std::string seventy(70, 'n');
    // A name longer than the register is cut to 64 bytes and still reported as success; 6 of the
    // 70 characters are lost.
    ASSERT_FALSE(device.write_user_defined_name(seventy));
    const bytes stored(device.channel->memory.begin() + 0x184, device.channel->memory.begin() + 0x184 + 64);
    EXPECT_EQ(stored, bytes(64, 'n')) << "64 bytes, no terminating zero";
    // With all 64 bytes in use there is no zero to end the name, so reading must also stop at the
    // end of the register.
    EXPECT_EQ(device.read_user_defined_name(), std::string(64, 'n'));

    camera_registers without;
    // Replaces the whole capability value, which leaves out the user name bit. The claim still
    // succeeds, and only the two name calls are refused.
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
    // An empty model or serial number is replaced by a placeholder on its own, so the text keeps
    // its shape in all four combinations.
    const row rows[] = {
        {"EMU-1", "S1", "EMU-1 (S1)"},
        {"", "S1", "<product_name> (S1)"},
        {"EMU-1", "", "EMU-1 (<serial>)"},
        {"", "", "<product_name> (<serial>)"},
    };
    for (const row& r : rows) {
        memory_device device({}, r.model, r.serial);
        EXPECT_EQ(device.display_name(), r.display);
        // The bars are part of the id. They are why the log lines expected in the other tests read
        // "info||EMU-1 (S1)|", one bar from the line format and one from the id.
        EXPECT_EQ(device.get_log_id(), "|" + r.display + "|");
    }
}

TEST_F(U3vDeviceBaseTest, DescriptorStringsNeedAnIndex)
{
    // A string index of 0 means in USB that the device has no such string. Only two indexes are
    // set here, so the other three reads below must fail without asking for a string.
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

    // The strings above were read before any claim, so they do not depend on open channels. The
    // claim reads the device version as well, for its log line.
    ASSERT_FALSE(device.claim({}));
    EXPECT_NE(log_.text().find("info||EMU-1 (S1)| Device Version = '1.0.0'."), std::string::npos) << log_.text();
}

} // namespace
