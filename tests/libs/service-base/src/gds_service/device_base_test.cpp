// The technology-free part of the device object: its two notification ids,
// the bounded event queue, and the answers of the GigE-only calls.
#include "gds_service/rpc/device_base.h"

#include "gds_service/test_system_object.h"

#include <gtest/gtest.h>

namespace {

using gds_service::notification_id_container;
using gds_service_test::recording_connection;

/// An event as the camera's delivery hands it to each object.
gds_service::device_event_delivery::shared_event shared(gds_ipc_interface::device_event_entry entry)
{
    // Moves the entry into one shared, constant object, so that receivers can hold the same event
    // without copying its data and none of them can change it.
    return std::make_shared<const gds_ipc_interface::device_event_entry>(std::move(entry));
}

// Fills in the calls that device_base leaves open with empty answers, so that an object can be
// created and the tests reach what the base itself does. An empty answer here is a success: {}
// makes an expected that holds a default value, and an error_code that reports no error.
class plain_device final : public gds_service::rpc::device_base {
public:
    using device_base::device_base;
    std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code> get_url_info_list()
        override
    {
        return {};
    }
    std::expected<std::vector<std::byte>, std::error_code> get_remote_device_original_genicam(std::uint64_t) override
    {
        return {};
    }
    std::expected<std::vector<std::byte>, std::error_code> read_mem(std::uint64_t, std::uint64_t, std::uint32_t,
                                                                    std::uint64_t) override
    {
        return {};
    }
    std::expected<std::uint64_t, std::error_code> write_mem(std::uint64_t, std::span<const std::byte>, std::uint32_t,
                                                            std::uint64_t) override
    {
        return 0;
    }
    std::expected<std::shared_ptr<gds_ipc_interface::stream_channel_service>, std::error_code>
    acquire_stream_channel() override
    {
        return nullptr;
    }
    gds_ipc_interface::stream_channel_setup_info get_stream_channel_setup_info(std::uint32_t) override { return {}; }
    std::expected<std::uint64_t, std::error_code> get_stream_channel_payload_size(std::uint32_t) override
    {
        return 0;
    }
    std::expected<std::string, std::error_code> get_DeviceUserID() override { return {}; }
    std::error_code set_DeviceUserID(std::string_view) override { return {}; }
    std::error_code send_write_auto_values_cmd() override { return {}; }
    std::expected<gds_ipc_interface::stream_channel_holder_info, std::error_code> get_stream_channel_holder() override
    {
        return {};
    }
};

class device_base_test : public ::testing::Test {
protected:
    // Declared before the object because the object's initializer uses it. It is also destroyed
    // later, and a test can still look at it after the object is gone.
    std::shared_ptr<recording_connection> connection = std::make_shared<recording_connection>();
    // The ids are taken from the connection inside braces, which fixes the order from left to
    // right: the lost notification gets 0 and the event notification gets 1. With parentheses the
    // order would be unspecified and the two ids could swap. The optional lets a test destroy the
    // object early.
    std::optional<plain_device> object{std::in_place, *notification_id_container::allocate(connection),
                                       *notification_id_container::allocate(connection)};
};

TEST_F(device_base_test, ids_in_the_service_info_each_push_raises_the_event_id_and_the_ids_are_freed_with_it)
{
    const auto info = object->get_device_service_info();
    EXPECT_EQ(info.device_lost_notification_id, 0u);
    EXPECT_EQ(info.event_notification_id, 1u);
    EXPECT_TRUE(info.property_block_name.empty());
    ASSERT_NE(object->token(), nullptr);

    object->push_device_event(shared({}));
    object->push_device_event(shared({}));
    // Two pushes raise id 1 twice although nothing was fetched in between, so signals are not
    // merged while events wait. Id 0, for a lost device, is not raised by an event.
    EXPECT_EQ(connection->signalled, (std::vector<std::uint64_t>{1, 1}));
    // Destroying the object must hand both ids back, which the connection shows by having none in
    // use.
    object.reset();
    EXPECT_TRUE(connection->used_ids.empty());
}

TEST_F(device_base_test, events_are_fetched_once_oldest_first_and_a_full_queue_drops_its_oldest_half)
{
    struct queue_case {
        std::uint64_t pushed;
        std::uint64_t first_kept;
    };
    // The queue holds 1024 events. The 1025th push first drops the oldest 512, so the events 512
    // to 1024 remain, which makes 513. The cases share one object, so each has to leave the queue
    // empty for the next.
    for (const queue_case c : {queue_case{2, 0}, queue_case{1024, 0}, queue_case{1025, 512}}) {
        SCOPED_TRACE(c.pushed);
        for (std::uint64_t i = 0; i < c.pushed; ++i) {
            gds_ipc_interface::device_event_entry entry;
            entry.timestamp = i;
            object->push_device_event(shared(std::move(entry)));
        }
        const auto taken = object->get_event_messages();
        ASSERT_EQ(taken.size(), c.pushed - c.first_kept);
        for (std::size_t i = 0; i < taken.size(); ++i)
            ASSERT_EQ(taken[i].timestamp, c.first_kept + i);
        EXPECT_TRUE(object->get_event_messages().empty());
    }
}

// A client that never takes its events keeps at most the queue's bytes of
// them however large the camera's events are: the oldest go first, the
// newest stays even alone above the bound, and the bytes start again once
// the queue is taken.
TEST_F(device_base_test, a_queue_keeps_at_most_its_bytes_of_the_newest_events)
{
    using entry = gds_ipc_interface::device_event_entry;
    // The cases below count an event as sizeof(entry) plus its data bytes, and choose the data
    // size so that the sum lands on or next to a bound.
    constexpr std::size_t bound = plain_device::max_queued_event_bytes;
    struct bytes_case {
        const char* name;
        std::size_t data_bytes;
        std::uint64_t pushed;
        std::uint64_t kept;
    };
    // In the first row an event costs exactly bound / 2, so two fit; one byte more and two no
    // longer do. In the last two rows an event costs the bound divided by the greatest count. With
    // 1024 of them both bounds are just met and nothing goes, while the 1025th drops 512 by count
    // and leaves 513.
    const bytes_case cases[] = {
        {"two fill the bound exactly", bound / 2 - sizeof(entry), 5, 2},
        {"one byte more leaves room for one", bound / 2 - sizeof(entry) + 1, 5, 1},
        {"a camera's largest events (whole 64 KiB packets), one each", 64 * 1024, 40, 1},
        {"1000-byte events", 1000, 200, bound / (sizeof(entry) + 1000)},
        {"both bounds at once", bound / plain_device::max_queued_events - sizeof(entry), 1024, 1024},
        {"the count bound first", bound / plain_device::max_queued_events - sizeof(entry), 1025, 513},
    };
    for (const bytes_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second round repeats the first on the same object. If taking the events did not also
        // reset the count of queued bytes, the second round would keep fewer.
        for (int round = 0; round < 2; ++round) {
            for (std::uint64_t i = 0; i < c.pushed; ++i) {
                entry event;
                event.timestamp = i;
                // The data repeats the low byte of the event's number, so a payload that ended up
                // with the wrong event is noticed: event 513 carries bytes of value 1.
                event.data.assign(c.data_bytes, static_cast<std::uint8_t>(i));
                object->push_device_event(shared(std::move(event)));
            }
            const auto taken = object->get_event_messages();
            ASSERT_EQ(taken.size(), c.kept);
            for (std::size_t i = 0; i < taken.size(); ++i) {
                // The survivors are the newest ones, still in order. With 5 pushed and 2 kept they
                // are the events 3 and 4.
                ASSERT_EQ(taken[i].timestamp, c.pushed - c.kept + i);
                ASSERT_EQ(taken[i].data, std::vector<std::uint8_t>(c.data_bytes, static_cast<std::uint8_t>(
                                                                                      c.pushed - c.kept + i)));
            }
        }
    }
    // A large event leaves first when small ones come after it.
    entry large;
    // Together with sizeof(entry) this fills the bound exactly, so even an event without data no
    // longer fits beside it and the large one has to go.
    large.data.assign(bound - sizeof(entry), 1);
    object->push_device_event(shared(std::move(large)));
    entry small;
    small.event_id = 7;
    object->push_device_event(shared(std::move(small)));
    const auto taken = object->get_event_messages();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front().event_id, 7u);
}

TEST_F(device_base_test, gige_register_calls_answer_95_in_their_result)
{
    const std::uint32_t addresses[] = {0x100};
    const auto read = object->gev_read_reg(addresses, 0, 0);
    EXPECT_EQ(read.status, std::errc::operation_not_supported);
    EXPECT_EQ(read.count, 0u);
    // An empty list of writes gets the same error, not a success that wrote nothing. On Linux this
    // error is number 95, the one in the test's name.
    const auto written = object->gev_write_reg({}, 0, 0);
    EXPECT_EQ(written.status, std::errc::operation_not_supported);
    EXPECT_EQ(written.count, 0u);
}

} // namespace
