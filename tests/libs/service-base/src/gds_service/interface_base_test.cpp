// The technology-free part of the interface object: its two notification
// ids, the bounded message queue, the defaults it answers, and the records
// and threads of firmware uploads.
#include "gds_service/rpc/interface_base.h"

#include "gds_service/rpc/adopted_firmware_uploads.h"
#include "gds_service/rpc/firmware_upload_op.h"
#include "gds_service/test_system_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using gds_service::notification_id_container;
using gds_service_test::recording_connection;

// Drives interface_base through a small derived class whose device operations are stubs, so that
// what the tests see comes from the base. The fixture gives the object two ids allocated on a
// recording connection, which notes the signals sent and the ids in use. Tests post messages or
// report upload progress through the object and read the results back from it; fetching the
// messages also empties the queue. An upload starts with a record, which a test either ends
// directly or hands to a thread that ends it.
class counting_interface final : public gds_service::rpc::interface_base {
public:
    using interface_base::interface_base;

    std::expected<std::shared_ptr<gds_ipc_interface::device_service>, std::error_code> open_device(
        std::string_view, std::uint32_t) override
    {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    std::expected<gds_ipc_interface::device_dyn_info, std::error_code> get_device_dyn_info(std::string_view) override
    {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    std::error_code execute_device_function(std::string_view, std::string_view) override { return {}; }
    std::vector<gds_ipc_interface::device_info> fetch_device_list() override { return devices; }

    // What fetch_device_list answers, so a test decides here which devices enum_devices finds
    // present.
    std::vector<gds_ipc_interface::device_info> devices;
};

// Sets event_id alone, so the number tells which message came out of the queue and in which place.
gds_ipc_interface::device_event_entry message(std::uint64_t number)
{
    gds_ipc_interface::device_event_entry entry;
    entry.event_id = number;
    return entry;
}

class interface_base_test : public ::testing::Test {
protected:
    std::shared_ptr<recording_connection> connection = std::make_shared<recording_connection>();
    // An optional, so that a test can destroy the object midway with reset() and look at what
    // remains. The braces matter: they evaluate the two allocations from left to right, which
    // gives the device list id 0 and the message id 1. Parentheses would leave that order open.
    std::optional<counting_interface> object{std::in_place, *notification_id_container::allocate(connection),
                                             *notification_id_container::allocate(connection)};
};

TEST_F(interface_base_test, service_info_names_the_device_list_id_first_and_the_message_id_second)
{
    const auto info = object->get_interface_service_info();
    EXPECT_EQ(info.device_list_notification_id, 0u);
    EXPECT_EQ(info.event_notification_id, 1u);

    object->post_interface_message(message(1));
    // One post gives one signal, on the message id; the device list id stays silent.
    EXPECT_EQ(connection->signalled, std::vector<std::uint64_t>{1});

    object.reset();
    EXPECT_TRUE(connection->used_ids.empty()); // both ids freed with the object
}

TEST_F(interface_base_test, messages_are_fetched_once_oldest_first_and_a_full_queue_drops_its_oldest_half)
{
    struct queue_case {
        std::uint64_t posted;
        std::uint64_t first_kept;
    };
    // The queue holds 1024 messages, and the post that finds it full first drops the oldest 512.
    // After 1025 posts, 512 to 1024 remain, which is 513 messages. At 1536 the queue is full again
    // with 512 to 1535, and post 1537 drops down to 1024 as the first kept.
    for (const queue_case c : {queue_case{3, 0}, queue_case{1024, 0}, queue_case{1025, 512},
                               queue_case{1536, 512}, queue_case{1537, 1024}}) {
        SCOPED_TRACE(c.posted);
        for (std::uint64_t i = 0; i < c.posted; ++i)
            object->post_interface_message(message(i));
        const auto taken = object->get_event_messages();
        ASSERT_EQ(taken.size(), c.posted - c.first_kept);
        for (std::size_t i = 0; i < taken.size(); ++i)
            ASSERT_EQ(taken[i].event_id, c.first_kept + i);
        // The fetch has emptied the queue, so the next row starts from nothing as well.
        EXPECT_TRUE(object->get_event_messages().empty());
    }
}

TEST_F(interface_base_test, the_operations_a_technology_does_not_offer_answer_95)
{
    const auto not_supported = std::make_error_code(std::errc::operation_not_supported);
    EXPECT_EQ(object->send_force_ip(1, 2, 3, 4), not_supported);
    EXPECT_EQ(object->send_action_cmd(1, 2, 3, true, -1, 0, 0), not_supported);
    EXPECT_EQ(object->firmware_package_upload("dev", {}, "", 0), not_supported);

    gds_ipc_interface::device_info device;
    device.id = "A";
    object->devices.push_back(device);
    const auto listed = object->enum_devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, "A");
}

using gds_service::rpc::firmware_upload_op;
using gds_service::rpc::interface_base;

// The event id that the messages posted by notify_progress_state carry.
constexpr std::uint64_t progress_event = 0x42EF8AEFF8659BB8;

// Polls until the record of `id` leaves state 1; false after ten seconds.
bool wait_until_ended(counting_interface& object, std::string_view id)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A lookup without a value counts as still running, so the poll goes on to the deadline. A
        // device without a record reads 0, which ends the wait just as an ended upload does.
        if (object.firmware_package_upload_state_info(id).value_or(1) != 1)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(interface_base_test, a_device_without_an_upload_reads_state_0_and_its_progress_is_22)
{
    // An unknown device still has a state, 0, whereas asking for its progress is an error.
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 0u);
    EXPECT_EQ(object->firmware_package_upload_progress("dev").error(), std::make_error_code(std::errc::invalid_argument));
}

TEST_F(interface_base_test, a_running_upload_refuses_a_second_and_an_ended_one_is_replaced)
{
    const auto first = object->create_firmware_upload_op("dev", 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state, 1u);
    EXPECT_EQ(first->percent, -1);
    EXPECT_EQ(first->flags, 1u);
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 1u);
    const auto running = object->firmware_package_upload_progress("dev");
    ASSERT_TRUE(running);
    // The record's -1 is read back through a signed cast, since the field is otherwise compared as
    // unsigned.
    EXPECT_EQ(static_cast<std::int32_t>(running->progress_percent), -1); // no percent reported yet
    EXPECT_EQ(running->message, "");

    // The refusal is a null result, and the record already running for the device stays as it was.
    EXPECT_FALSE(object->create_firmware_upload_op("dev", 0));
    EXPECT_TRUE(object->create_firmware_upload_op("other", 0)); // devices are independent
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 1u);

    object->finish_upload_failure(*first, 4, "Failed to parse package_data (len=3)");
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 4u);
    const auto failed = object->firmware_package_upload_progress("dev");
    ASSERT_TRUE(failed);
    // Ending sets 100 percent on a failure too, here straight from -1. So 100 does not mean
    // success; the state does, with 2 for success and the caller's own number for a failure.
    EXPECT_EQ(failed->progress_percent, 100u);
    EXPECT_EQ(failed->message, "Failed to parse package_data (len=3)");

    const auto second = object->create_firmware_upload_op("dev", 0);
    ASSERT_TRUE(second);
    // The first record is still held here, so its address cannot have been used again and the
    // inequality proves a new record.
    EXPECT_NE(second, first);
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 1u);
    object->finish_upload_success(*second);
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 2u);
    EXPECT_EQ(object->firmware_package_upload_progress("dev")->message, "Success");
    EXPECT_EQ(object->firmware_package_upload_progress("dev")->progress_percent, 100u);
}

TEST_F(interface_base_test, progress_posts_one_message_per_change)
{
    struct report {
        std::int32_t percent;
        const char* text;
        bool posts;
        std::int32_t stored_percent;
        const char* stored_text;
    };
    const auto op = object->create_firmware_upload_op("dev", 0);
    ASSERT_TRUE(op);
    // The rows share one record, so each starts from what the row before it stored. After
    // "Erasing" at 50, the report of -1 with "Writing" changes the text and keeps 50; the next
    // one, 0 with no text, lowers the percent and keeps "Writing". Moving a row changes what the
    // later ones expect.
    for (const report r : {
             report{-1, "", false, -1, ""},
             report{50, "", true, 50, ""},
             report{50, "", false, 50, ""},
             report{50, "Erasing", true, 50, "Erasing"},
             report{50, "", false, 50, "Erasing"},   // an empty text never clears the message
             report{50, "Erasing", false, 50, "Erasing"},
             report{-1, "Writing", true, 50, "Writing"}, // no percent keeps the stored one
             report{0, "", true, 0, "Writing"},
             report{100, "Done", true, 100, "Done"},
         }) {
        SCOPED_TRACE(std::to_string(r.percent) + " '" + r.text + "'");
        (void)object->get_event_messages();
        object->notify_progress_state(*op, r.percent, r.text);
        const auto posted = object->get_event_messages();
        ASSERT_EQ(posted.size(), r.posts ? 1u : 0u);
        if (r.posts) {
            EXPECT_EQ(posted.front().event_id, progress_event);
            EXPECT_EQ(posted.front().reserved, 0u);
            EXPECT_EQ(posted.front().timestamp, 0u);
            EXPECT_TRUE(posted.front().data.empty());
        }
        EXPECT_EQ(op->percent, r.stored_percent);
        EXPECT_EQ(op->message, r.stored_text);
    }
    // Ending with the text already shown still ends the record.
    object->finish_upload_failure(*op, 6, "Done");
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 6u);
    // The last row left 100 percent and "Done", so this ending changes neither and posts nothing,
    // although the state moves to 6.
    EXPECT_TRUE(object->get_event_messages().empty());
}

TEST_F(interface_base_test, an_upload_runs_on_its_own_thread_and_ends_its_record)
{
    const auto op = object->create_firmware_upload_op("dev", 0);
    ASSERT_TRUE(op);
    std::promise<std::thread::id> ran_on;
    auto ran_on_future = ran_on.get_future();
    // A plain pointer is enough, because op stays in scope until the thread has been joined below.
    firmware_upload_op* record = op.get();
    // A false result means that the thread was started.
    ASSERT_FALSE(object->start_firmware_upload_operation(*op, [&, record] {
        ran_on.set_value(std::this_thread::get_id());
        object->notify_progress_state(*record, 40, "");
        object->finish_upload_success(*record);
    }));
    ASSERT_EQ(ran_on_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(ran_on_future.get(), std::this_thread::get_id());
    // The upload calls the object itself, not through a report, so it must
    // be over before the fixture's object goes.
    op->completion.join();
    ASSERT_TRUE(wait_until_ended(*object, "dev"));
    EXPECT_EQ(object->firmware_package_upload_state_info("dev"), 2u);
}

TEST_F(interface_base_test, destroying_the_object_leaves_its_running_uploads_to_the_service)
{
    // The object goes at once (a client that leaves during a flash holds up
    // the thread that drops its objects for nothing); the uploads run on,
    // their reports reaching the object while it lives and nothing after,
    // and the service's stop waits for them.
    std::atomic<bool> go_on{false};
    std::atomic<int> finished{0};
    // Counts the reports that reached the object, while finished counts the uploads that ran to
    // their end. Both are changed on the upload threads and read here, hence atomic.
    std::atomic<int> reported{0};
    for (const char* id : {"A", "B"}) {
        const auto op = object->create_firmware_upload_op(id, 0);
        ASSERT_TRUE(op);
        // op goes at the end of each round, so the thread relies on the object, and after it the
        // service, to keep the record alive.
        firmware_upload_op* record = op.get();
        ASSERT_FALSE(object->start_firmware_upload_operation(*op, [&, record] {
            // The work uses the object that report passes in and not the fixture's, which is reset
            // while the threads still run. Once the object is gone, report does not call the
            // function.
            record->report([&](interface_base& to) {
                to.notify_progress_state(*record, 10, "");
                ++reported;
            });
            while (!go_on)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Nine reports for each upload, 20 to 100, made after the object has gone. None may
            // run, so reported has to stay at 2.
            for (int percent = 20; percent <= 100; percent += 10) {
                record->report([&](interface_base& to) {
                    to.notify_progress_state(*record, percent, "");
                    ++reported;
                });
            }
            record->report([&](interface_base& to) { to.finish_upload_success(*record); });
            ++finished;
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reported < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Each upload has reported once and now waits for go_on, so the object is destroyed while both
    // are surely running.
    ASSERT_EQ(reported, 2);
    object.reset();
    // Still 0, since the threads cannot pass go_on yet: reset() returned without waiting for them.
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(gds_service::rpc::adopted_firmware_uploads(), 2u);

    // Has to come before the next call, which waits for uploads that would otherwise never leave
    // their loop.
    go_on = true;
    gds_service::rpc::end_adopted_firmware_uploads();
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(reported, 2) << "a report reached the object after it went";
    EXPECT_EQ(gds_service::rpc::adopted_firmware_uploads(), 0u);
}

TEST_F(interface_base_test, listing_devices_forgets_ended_uploads_of_devices_that_are_gone)
{
    gds_ipc_interface::device_info listed;
    listed.id = "here";
    object->devices.push_back(listed);
    // Three records cover the cases: a record is forgotten only if its upload has ended and its
    // device is not listed. A running one stays without its device, and an ended one stays while
    // its device is present.
    const auto gone_ended = object->create_firmware_upload_op("gone", 0);
    const auto gone_running = object->create_firmware_upload_op("gone-running", 0);
    const auto here_ended = object->create_firmware_upload_op("here", 0);
    object->finish_upload_failure(*gone_ended, 3, "lost");
    object->finish_upload_failure(*here_ended, 3, "failed");

    (void)object->enum_devices();
    // 0 is also the answer for a device that never had an upload, so the record is gone.
    EXPECT_EQ(object->firmware_package_upload_state_info("gone"), 0u);
    EXPECT_EQ(object->firmware_package_upload_state_info("gone-running"), 1u);
    EXPECT_EQ(object->firmware_package_upload_state_info("here"), 3u);
}

} // namespace
