// The text of a start refused because the camera's stream channel is held,
// from what this process knows and what the service tells of the holder.
#include "gds_gentl_producer/stream_channel_holders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

using gds_ipc_interface::stream_channel_holder_info;

struct refusal_case {
    const char* name;
    bool in_this_process;
    std::optional<stream_channel_holder_info> holder;
    std::string text;
};

// A holder whose user the service tells; its pid and program where given.
stream_channel_holder_info told(std::uint32_t uid, std::string user, std::uint32_t pid = 0, std::string program = {},
                                bool same_process = false)
{
    stream_channel_holder_info info;
    info.held = true;
    info.user_known = true;
    info.uid = uid;
    info.user_name = std::move(user);
    info.pid = pid;
    info.program = std::move(program);
    info.same_process = same_process;
    return info;
}

stream_channel_holder_info held_by_unknown()
{
    stream_channel_holder_info info;
    info.held = true;
    return info;
}

class stream_channel_refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(stream_channel_refusal, names_the_holder_as_far_as_it_is_told)
{
    EXPECT_EQ(gds_producer::stream_channel_refusal_text(GetParam().in_this_process, GetParam().holder),
              GetParam().text);
}

const std::string held_here_text = "The camera's data stream is held by this process, through another opening of the "
                                 "camera; it is free again once that opening stops its acquisition";
const std::string free_again_text = "; it is free again once that process stops its acquisition";

INSTANTIATE_TEST_SUITE_P(
    table, stream_channel_refusal,
    ::testing::Values(
        refusal_case{"a_stream_of_this_process", true, std::nullopt, held_here_text},
        refusal_case{"this_process_as_the_service_says", false,
                     told(0, "root", 42, "grab", true),
                     held_here_text},
        refusal_case{"a_service_that_cannot_tell", false, std::nullopt,
                     "The camera's data stream is held by another process" + free_again_text +
                         " (the service's log names the holding client)"},
        refusal_case{"a_holder_without_a_connection", false, held_by_unknown(),
                     "The camera's data stream is held by another process" + free_again_text +
                         " (the service's log names the holding client)"},
        refusal_case{"released_meanwhile", false, stream_channel_holder_info{},
                     "The camera's data stream was held by another client and is free now: start the acquisition "
                     "again"},
        refusal_case{"another_user", false,
                     told(1001, "bob"),
                     "The camera's data stream is held by another process of user bob, uid 1001" + free_again_text +
                         " (its pid is told only to that user and root)"},
        refusal_case{"another_user_without_a_name", false,
                     told(4242, ""),
                     "The camera's data stream is held by another process of uid 4242" + free_again_text +
                         " (its pid is told only to that user and root)"},
        refusal_case{"the_same_user", false,
                     told(1000, "alice", 1234, "grabber"),
                     "The camera's data stream is held by another process (pid 1234 'grabber', user alice, uid "
                     "1000)" + free_again_text},
        refusal_case{"a_process_gone_without_its_name", false,
                     told(1000, "alice", 1234),
                     "The camera's data stream is held by another process (pid 1234, user alice, uid 1000)" + free_again_text},
        refusal_case{"user_names_held_to_64_bytes_and_programs_to_4096", false,
                     told(7, std::string(100, 'u'), 9, std::string(5000, 'p')),
                     "The camera's data stream is held by another process (pid 9 '" + std::string(4096, 'p') +
                         "', user " + std::string(64, 'u') + ", uid 7)" + free_again_text}),
    [](const auto& param_info) { return param_info.param.name; });

// A camera write refused because it would start or stop the acquisition of
// the stream's holder names that holder the same way.
TEST(acquisition_control_refusal, names_the_streams_holder_as_far_as_it_is_told)
{
    const std::string refused =
        "This register belongs to the camera's acquisition (its start, stop, mode or a setting locked while it "
        "streams), which only the holder of its data stream may change: ";
    struct row {
        const char* name;
        std::optional<stream_channel_holder_info> holder;
        std::string text;
    };
    const row rows[] = {
        {"a_service_that_cannot_tell", std::nullopt,
         refused + "another process holds it (the service's log names the holding client)"},
        {"this_process", told(0, "root", 42, "grab", true),
         refused + "another opening of the camera in this process holds it"},
        {"another_user", told(1001, "bob"), refused + "a process of user bob, uid 1001 holds it"},
        {"the_same_user", told(1000, "alice", 4711, "grab"),
         refused + "the process (pid 4711 'grab', user alice, uid 1000) holds it"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(gds_producer::acquisition_control_refusal_text(r.holder), r.text);
    }
}

// A camera's status as its driver reports it: its busy compares equal to the
// generic "device or resource busy", as the USB3 Vision driver's does.
class camera_status_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "camera status"; }
    std::string message(int) const override { return "camera status"; }
    std::error_condition default_error_condition(int code) const noexcept override
    {
        return {code == camera_busy ? EBUSY : EIO, std::generic_category()};
    }
    static constexpr int camera_busy = -45;
};

// Only the service's own refusal of an acquisition register names the
// stream's holder; a busy camera is the camera's answer, told as such.
TEST(acquisition_control_refusal, is_the_services_busy_code_and_not_a_cameras_busy_status)
{
    static const camera_status_category camera;
    struct row {
        const char* name;
        std::error_code error;
        bool refusal;
    };
    const row rows[] = {
        {"the_services_refusal", std::make_error_code(std::errc::device_or_resource_busy), true},
        {"the_cameras_busy_status", std::error_code(camera_status_category::camera_busy, camera), false},
        {"another_status_of_the_camera", std::error_code(-1, camera), false},
        {"another_generic_error", std::make_error_code(std::errc::permission_denied), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(gds_producer::is_acquisition_control_refusal(r.error), r.refusal);
    }
    // The reason the test matters: the camera's busy compares equal to the generic code.
    EXPECT_TRUE(std::error_code(camera_status_category::camera_busy, camera) == std::errc::device_or_resource_busy);
    EXPECT_EQ(gds_producer::camera_busy_text(0x10000),
              "The camera answered the write at 0x10000 with its busy status: the camera refuses this while acquiring "
              "(a setting it locks while it streams, such as Width or PixelFormat); stop the acquisition, write, and "
              "start it again");
}

} // namespace
