// USB3 Vision driver errors as a consumer of the producer sees them: every
// driver code, a code the driver does not define, and other categories.
#include "u3vdrv_gentl_producer/u3vdrv_error_converter.h"

#include "ipc_rpc/rpc_error_category.h"
#include "u3v_device/u3vdrv_error_category.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds driver status codes, wrapped as std::error_code in the driver's category, to
// u3vdrv_status_to_gentl_error and checks the GenTL code and text that come back. A table pins the
// pair for the listed codes, a sweep over a wider range checks the wording of whatever text
// results, and the last test shows that errors of other categories yield no value. The cases share
// no state and need no camera or service.
TEST(u3vdrv_error_converter, every_driver_code_has_its_gentl_code_and_a_text_in_words)
{
    // Several driver codes share one GenTL code: -1, -44, -47, -48 and -49 all become -1001, so
    // only the text tells them apart.
    const struct {
        int driver_code;
        int32_t gentl_code;
        const char* says;
    } cases[] = {
        {-1, -1001, "The camera answered the command with a general failure: try again"},
        {-2, -1003, "The camera does not implement this command or register"},
        {-3, -1009, "The camera refused a value of the command as invalid"},
        {-4, -1005, "The camera refused the access"},
        {-5, -1011, "The camera did not answer in time: check its cable and power"},
        {-6, -1021, "No memory was left"},
        {-11, -10000, "The camera was unplugged or lost its USB connection: plug it in again"},
        {-12, -1006, "The camera's USB connection is not open"},
        {-41, -1015, "The camera has no register at this address"},
        {-42, -1005, "the register is write-protected"},
        {-43, -1019, "as not aligned"},
        {-44, -1001, "The camera's driver reported a failure it has no name for (status -44): try again"},
        {-45, -1022, "The camera is busy with another command: try again"},
        {-46, -1011, "The camera did not receive the whole command in time"},
        {-47, -1001, "The camera refused the command as malformed"},
        {-48, -1001, "The camera refused the command in its current configuration: check the settings"},
        {-49, -1001, "held by a driver other than the USB3 Vision one"},
    };
    for (const auto& each : cases) {
        const auto converted =
            u3vdrv::gentl::u3vdrv_status_to_gentl_error(std::error_code(each.driver_code, u3vdrv::u3vdrv_category()));
        ASSERT_TRUE(converted.has_value()) << each.driver_code;
        EXPECT_EQ(converted->code, each.gentl_code) << each.driver_code;
        // A substring search, so a row may hold just the telling fragment, as "as not aligned"
        // does for -43.
        EXPECT_NE(converted->message.find(each.says), std::string::npos) << each.driver_code << ": " << converted->message;
    }
}

// What reaches an application names no internal status ("u3vdrv-status:
// device_lost"), whatever the code.
TEST(u3vdrv_error_converter, no_text_shows_an_internal_status_name)
{
    // Runs from -60 to -1 and so takes in codes the table does not list, such as -7 to -10 and -50
    // to -60; these must convert too.
    for (int driver_code = -60; driver_code < 0; ++driver_code) {
        const auto converted =
            u3vdrv::gentl::u3vdrv_status_to_gentl_error(std::error_code(driver_code, u3vdrv::u3vdrv_category()));
        ASSERT_TRUE(converted.has_value()) << driver_code;
        EXPECT_EQ(converted->message.find("u3vdrv"), std::string::npos) << converted->message;
        EXPECT_EQ(converted->message.find('_'), std::string::npos) << converted->message;
        EXPECT_TRUE(converted->message.ends_with(".")) << converted->message;
    }
}

TEST(u3vdrv_error_converter, other_categories_get_no_answer)
{
    EXPECT_FALSE(u3vdrv::gentl::u3vdrv_status_to_gentl_error(ipc_rpc::make_error_code(ipc_rpc::status::connection_closed)));
    // The category decides, not the meaning: a generic timeout gets no value, although the
    // driver's own timeout, -5, becomes -1011.
    EXPECT_FALSE(u3vdrv::gentl::u3vdrv_status_to_gentl_error(std::make_error_code(std::errc::timed_out)));
}

} // namespace
