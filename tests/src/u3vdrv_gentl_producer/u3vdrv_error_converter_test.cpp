// USB3 Vision driver errors as a consumer of the producer sees them: every
// driver code, a code the driver does not define, and other categories.
#include "u3vdrv_gentl_producer/u3vdrv_error_converter.h"

#include "ipc_rpc/rpc_error_category.h"
#include "u3v_device/u3vdrv_error_category.h"

#include <gtest/gtest.h>

namespace {

TEST(u3vdrv_error_converter, every_driver_code_has_its_gentl_code_and_text)
{
    const struct {
        int driver_code;
        int32_t gentl_code;
        const char* text;
    } cases[] = {
        {-1, -1001, "u3vdrv-status: generic_error"},
        {-2, -1003, "u3vdrv-status: not_implemented"},
        {-3, -1009, "u3vdrv-status: invalid_parameter"},
        {-4, -1005, "u3vdrv-status: access_denied"},
        {-5, -1011, "u3vdrv-status: timeout"},
        {-6, -1021, "u3vdrv-status: out_of_memory"},
        {-11, -10000, "u3vdrv-status: device_lost"},
        {-12, -1006, "u3vdrv-status: device_not_open"},
        {-41, -1015, "u3vdrv-status: invalid_address"},
        {-42, -1005, "u3vdrv-status: write_protect"},
        {-43, -1019, "u3vdrv-status: bad_alignment"},
        {-44, -1001, "u3vdrv-status: Unknown error"},
        {-45, -1022, "u3vdrv-status: busy"},
        {-46, -1011, "u3vdrv-status: msg_timeout"},
        {-47, -1001, "u3vdrv-status: invalid_header"},
        {-48, -1001, "u3vdrv-status: wrong_config"},
        {-49, -1001, "u3vdrv-status: Unsupported driver installed for device"},
    };
    for (const auto& each : cases) {
        const auto converted =
            u3vdrv::gentl::u3vdrv_status_to_gentl_error(std::error_code(each.driver_code, u3vdrv::u3vdrv_category()));
        ASSERT_TRUE(converted.has_value()) << each.driver_code;
        EXPECT_EQ(converted->code, each.gentl_code) << each.driver_code;
        EXPECT_EQ(converted->message, each.text) << each.driver_code;
    }
}

TEST(u3vdrv_error_converter, other_categories_get_no_answer)
{
    EXPECT_FALSE(u3vdrv::gentl::u3vdrv_status_to_gentl_error(ipc_rpc::make_error_code(ipc_rpc::status::connection_closed)));
    EXPECT_FALSE(u3vdrv::gentl::u3vdrv_status_to_gentl_error(std::make_error_code(std::errc::timed_out)));
}

} // namespace
