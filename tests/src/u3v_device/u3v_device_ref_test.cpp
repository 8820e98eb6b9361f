// The USB3 Vision device reference over a camera in memory: the camera is
// claimed when the first client attaches and closed when the last leaves,
// lowering keeps it open, a failed claim is retried, the link command timeout
// reaches the control channel, events reach the listeners, and a lost camera
// refuses memory access.
#include "u3v_device/u3v_device_ref.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gds_helper/logging_fixture.h"
#include "gds_service/device_property_block.h"
#include "memory_device.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace {

using gds_service::access_mode;
using u3v_device_test::memory_device;
using u3vdrv::u3vdrv_errc;

// Each test gets a fresh camera in memory and a reference over it. Requests go through ref_, while
// device_ points to the same camera, so that a test can count claims, inject a failure or look at
// the channels behind the reference.
class u3v_device_ref_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { logging_ = set_up_quiet_logging(gds_helper::log::level::off); }
    static void TearDownTestSuite() { logging_.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging_;

    void SetUp() override
    {
        device_ = std::make_shared<memory_device>(u3v_device_test::camera_registers{});
        auto created = u3vdrv::u3v_device_ref::create(device_);
        ASSERT_TRUE(created.has_value());
        ref_ = *created;
    }

    // Makes a new token object at each call. A test that changes the mode of one client several
    // times therefore keeps the returned pointer instead of calling this again with the same name.
    static gds_service::client_token token(std::string name)
    {
        return std::make_shared<gds_service::client_ownership_token_base>(
            gds_service::client_ownership_token_base{std::move(name)});
    }

    std::shared_ptr<memory_device> device_;
    std::shared_ptr<u3vdrv::u3v_device_ref> ref_;
};

TEST_F(u3v_device_ref_test, each_reference_owns_a_new_property_block_with_the_initial_values)
{
    const gds_service::device_property_block* block = ref_->property_block();
    ASSERT_NE(block, nullptr);
    constexpr std::string_view prefix = "orv-gentl-u3v_dev-prop_u3v-device_";
    EXPECT_EQ(block->name().substr(0, prefix.size()), prefix);
    // The text form of a UUID has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(block->name().size(), prefix.size() + 36); // the UUID's text form
    EXPECT_GE(block->descriptor(), 0);
    gds_service::device_property_fields initial{};
    gds_service::device_property_block::write_initial_values(initial);
    const auto first = ref_->property_block()->snapshot();
    // Comparing the bytes of the whole structure covers each field, including ones added later,
    // without naming them here.
    EXPECT_EQ(std::memcmp(&first, &initial, sizeof initial), 0);

    // The camera coming back is a new reference: a new block, from the initial values.
    ref_->property_block()->field(&gds_service::device_property_fields::gamma).store(2.5f);
    // The first reference is still alive, so both blocks exist at once and need different names.
    // The gamma of 2.5 stored in the old block must not show up in the new one.
    auto again = u3vdrv::u3v_device_ref::create(device_);
    ASSERT_TRUE(again.has_value());
    ASSERT_NE((*again)->property_block(), nullptr);
    EXPECT_NE((*again)->property_block()->name(), block->name());
    const auto renewed = (*again)->property_block()->snapshot();
    EXPECT_EQ(std::memcmp(&renewed, &initial, sizeof initial), 0);
}

TEST_F(u3v_device_ref_test, camera_is_claimed_at_the_first_attach_and_closed_at_the_last_leave)
{
    const auto a = token("a");
    const auto b = token("b");
    EXPECT_FALSE(device_->channels_open());
    ASSERT_FALSE(ref_->set_mode(a, access_mode::read));
    EXPECT_TRUE(device_->channels_open());
    EXPECT_EQ(device_->claims, 1);
    ASSERT_FALSE(ref_->set_mode(b, access_mode::read)); // same mode: no new claim
    EXPECT_EQ(device_->claims, 1);
    // Raising and lowering keep them: a claim anew would end a's accesses under way and lose its events.
    ASSERT_FALSE(ref_->set_mode(b, access_mode::write));
    EXPECT_EQ(device_->claims, 1);
    // Client b leaves while a is still reading, so the camera has to stay open and must not be
    // claimed again for the lower mode.
    ASSERT_FALSE(ref_->set_mode(b, access_mode::none));
    EXPECT_EQ(device_->claims, 1);
    // By now a is the only client, so it can go from read to exclusive writing, again on the
    // channels that are already open.
    ASSERT_FALSE(ref_->set_mode(a, access_mode::write_exclusive));
    EXPECT_EQ(device_->claims, 1);
    EXPECT_TRUE(device_->channels_open());
    ASSERT_FALSE(ref_->set_mode(a, access_mode::none));
    EXPECT_FALSE(device_->channels_open());
}

TEST_F(u3v_device_ref_test, failed_claim_reaches_the_client_and_the_next_request_claims_again)
{
    const auto a = token("a");
    device_->event_channel_failure = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(ref_->set_mode(a, access_mode::write), std::errc::io_error);
    // The failed client must not count as attached. If the mode had been raised in spite of the
    // failure, the next request would look like one for a camera already open and would not claim
    // it.
    EXPECT_EQ(ref_->get_mode(), access_mode::none);
    // Removes the injected failure, so the same client with the same request now succeeds.
    device_->event_channel_failure.reset();
    EXPECT_FALSE(ref_->set_mode(a, access_mode::write));
    EXPECT_TRUE(device_->channels_open());
}

TEST_F(u3v_device_ref_test, link_command_timeout_is_kept_in_microseconds_and_applied_in_milliseconds)
{
    EXPECT_EQ(ref_->get_link_command_timeout(), 5'000'000);
    struct row {
        std::int64_t microseconds;
        bool accepted;
    };
    // The rows run in order on one reference, so a refused value must leave what the row before
    // had set: after 2500000, the 999 changes nothing. Anything below 1000 microseconds is less
    // than one millisecond and would become 0 when converted for the control channel.
    for (const row& r : {row{2'500'000, true}, row{999, false}, row{0, false}, row{-5, false}, row{1000, true}}) {
        SCOPED_TRACE(r.microseconds);
        const std::int64_t before = ref_->get_link_command_timeout();
        const std::error_code result = ref_->set_link_command_timeout(r.microseconds);
        EXPECT_EQ(!result, r.accepted);
        EXPECT_EQ(ref_->get_link_command_timeout(), r.accepted ? r.microseconds : before);
    }
    // Set while the camera is still closed, so the value has to be remembered and handed to the
    // control channel at the claim: 2500000 / 1000 = 2500.
    ASSERT_FALSE(ref_->set_link_command_timeout(2'500'000));
    ASSERT_FALSE(ref_->set_mode(token("a"), access_mode::read));
    EXPECT_EQ(device_->control_channel_timeout(), 2500);
    ASSERT_FALSE(ref_->set_link_command_timeout(7'000'000)); // while open: at once
    EXPECT_EQ(device_->control_channel_timeout(), 7000);
}

TEST_F(u3v_device_ref_test, camera_events_reach_the_device_event_listeners)
{
    std::vector<gds_ipc_interface::device_event_entry> seen;
    // The listener stores a copy of each event in seen, which it captures by reference, so seen
    // has to outlive delivery.
    ref_->device_event_listeners().add(
        1, [&](const gds_service::device_event_delivery::shared_event& e) { seen.push_back(*e); });
    ASSERT_FALSE(ref_->set_mode(token("a"), access_mode::read));
    // The event channel only comes into being with the claim, so the client has to attach first.
    // Locking the weak pointer keeps the channel alive while the test feeds it.
    auto channel = device_->event_channel.lock();
    ASSERT_NE(channel, nullptr);
    // 24 bytes are just enough for the header and the 8-byte timestamp at offset 16; the event
    // carries no further data.
    std::vector<std::uint8_t> packet(24, 0);
    const std::uint32_t prefix = 0x45563355;
    // Copies the prefix in the byte order of the host, which gives 55 33 56 45 on a little-endian
    // machine.
    std::memcpy(packet.data(), &prefix, 4);
    packet[6] = 0x00;
    // The fields are little-endian, so bytes 6 and 7 form 0x0C00, just as 0x34 and 0x12 below form
    // 0x1234.
    packet[7] = 0x0C; // event command
    packet[14] = 0x34;
    packet[15] = 0x12; // event id 0x1234
    packet[16] = 0x09; // timestamp 9
    channel->receive(packet);
    // Events are delivered apart from receive(), so reading seen before this wait could find it
    // empty or still being changed.
    ref_->wait_device_events_delivered();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event_id, 0x1234u);
    EXPECT_EQ(seen[0].timestamp, 9u);
    // A listener gets the complete packet, header included, and not only what follows the
    // timestamp.
    EXPECT_EQ(seen[0].data, packet);
}

TEST_F(u3v_device_ref_test, memory_and_setup_info_of_an_open_camera_and_of_a_lost_one)
{
    std::vector<std::uint8_t> buffer(4);
    // No client is attached yet. This state has its own code, device_not_open, distinct from the
    // device_lost expected at the end.
    EXPECT_EQ(ref_->read_mem(0x1D8, buffer, u3vdrv::mem_access_flags::none, 0).error(),
              make_error_code(u3vdrv_errc::device_not_open));
    ASSERT_FALSE(ref_->set_mode(token("a"), access_mode::write));
    ASSERT_TRUE(ref_->read_mem(0x1D8, buffer, u3vdrv::mem_access_flags::none, 0).has_value());
    EXPECT_EQ(u3vdrv::impl::load_le<std::uint32_t>(buffer, 0), u3v_device_test::sbrm_base);

    // This call returns a plain structure and no error. For an index without a stream, and for a
    // lost camera further down, the caller gets a default-constructed one instead.
    const auto setup = ref_->get_stream_channel_setup_info(0);
    EXPECT_EQ(setup.product_id, 0x0001u);
    EXPECT_EQ(setup.vendor_id, 0x1209u);
    EXPECT_EQ(setup.serial_number, "S1");
    EXPECT_EQ(setup.stream_interface, 2u);
    EXPECT_EQ(setup.stream_endpoint, 0x83u);
    EXPECT_EQ(ref_->get_stream_channel_setup_info(1), gds_ipc_interface::stream_channel_setup_info{});

    // The client stays attached with write access and the camera in memory would still answer, so
    // the refusals below come from the reference having noted the loss.
    ref_->notify_device_lost();
    EXPECT_EQ(ref_->read_mem(0x1D8, buffer, u3vdrv::mem_access_flags::none, 0).error(),
              make_error_code(u3vdrv_errc::device_lost));
    EXPECT_EQ(ref_->write_mem(0x1D8, buffer, u3vdrv::mem_access_flags::none, 0).error(),
              make_error_code(u3vdrv_errc::device_lost));
    EXPECT_EQ(ref_->get_stream_channel_setup_info(0), gds_ipc_interface::stream_channel_setup_info{});
}

} // namespace
