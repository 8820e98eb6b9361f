// The technology-free part of the interface object: its two notification
// ids, the bounded message queue, and the defaults it answers.
#include "gds_service/rpc/interface_base.h"

#include "gds_service/test_system_object.h"

#include <gtest/gtest.h>

namespace {

using gds_service::notification_id_container;
using gds_service_test::recording_connection;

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

    std::vector<gds_ipc_interface::device_info> devices;
};

gds_ipc_interface::device_event_entry message(std::uint64_t number)
{
    gds_ipc_interface::device_event_entry entry;
    entry.event_id = number;
    return entry;
}

class interface_base_test : public ::testing::Test {
protected:
    std::shared_ptr<recording_connection> connection = std::make_shared<recording_connection>();
    std::optional<counting_interface> object{std::in_place, *notification_id_container::allocate(connection),
                                             *notification_id_container::allocate(connection)};
};

TEST_F(interface_base_test, service_info_names_the_device_list_id_first_and_the_message_id_second)
{
    const auto info = object->get_interface_service_info();
    EXPECT_EQ(info.device_list_notification_id, 0u);
    EXPECT_EQ(info.event_notification_id, 1u);

    object->post_interface_message(message(1));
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
    for (const queue_case c : {queue_case{3, 0}, queue_case{1024, 0}, queue_case{1025, 512},
                               queue_case{1536, 512}, queue_case{1537, 1024}}) {
        SCOPED_TRACE(c.posted);
        for (std::uint64_t i = 0; i < c.posted; ++i)
            object->post_interface_message(message(i));
        const auto taken = object->get_event_messages();
        ASSERT_EQ(taken.size(), c.posted - c.first_kept);
        for (std::size_t i = 0; i < taken.size(); ++i)
            ASSERT_EQ(taken[i].event_id, c.first_kept + i);
        EXPECT_TRUE(object->get_event_messages().empty());
    }
}

TEST_F(interface_base_test, the_operations_a_technology_does_not_offer_answer_95)
{
    const auto not_supported = std::make_error_code(std::errc::operation_not_supported);
    EXPECT_EQ(object->send_force_ip(1, 2, 3, 4), not_supported);
    EXPECT_EQ(object->send_action_cmd(1, 2, 3, true, -1, 0, 0), not_supported);
    EXPECT_EQ(object->firmware_package_upload("dev", {}, "", 0), not_supported);
    EXPECT_EQ(object->firmware_package_upload_progress("dev").error(), not_supported);
    EXPECT_EQ(object->firmware_package_upload_state_info("dev").error(), not_supported);

    gds_ipc_interface::device_info device;
    device.id = "A";
    object->devices.push_back(device);
    const auto listed = object->enum_devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().id, "A");
}

} // namespace
