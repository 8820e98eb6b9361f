// An adapter's queries, device functions and discovery update where no
// camera is involved: unknown ids, function names, and candidates that do
// not become devices. Cameras are in the USB tests.
#include "u3v_device/adapter.h"

#include <gtest/gtest.h>

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "u3v_device/root_hub_info.h"

namespace {

class adapter_test : public ::testing::Test {
protected:
    adapter_test() : logging_(set_up_quiet_logging(gds_helper::log::level::trace))
    {
        hub_.device_listeners().add(1, [this] { ++listener_calls_; });
    }

    std::shared_ptr<gds_helper::log::log_control> logging_;
    log_capture log_;
    u3vdrv::adapter hub_{u3vdrv::make_root_hub_info(1, 0x1D6B, 3)};
    int listener_calls_ = 0;
};

TEST_F(adapter_test, takes_over_the_description_of_its_root_hub)
{
    EXPECT_EQ(hub_.id(), "USB RootHub Bus 001: ID 1d6b:0003");
    EXPECT_EQ(hub_.display_name(), "Linux Foundation 3.0 root hub Bus 001: ID 1d6b:0003");
    EXPECT_EQ(hub_.bus_number(), 1u);
}

TEST_F(adapter_test, queries_for_an_unknown_device)
{
    const auto found = hub_.find_device("EMU-U3V-1 (S1)");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, nullptr);
    const auto dyn = hub_.get_device_dyn_info("EMU-U3V-1 (S1)");
    ASSERT_FALSE(dyn.has_value());
    EXPECT_EQ(dyn.error(), std::errc::invalid_argument);
    EXPECT_TRUE(hub_.get_device_info_list().empty());
}

// Only the two exact names are functions; an unknown device is EINVAL too,
// and neither case logs anything.
TEST_F(adapter_test, device_functions_without_a_device_or_with_another_name_are_invalid)
{
    for (const char* name : {"install", "device-reset", "Install", "DEVICE-RESET", "device_reset", "install ",
                             "device-reset\n", "", "reset"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hub_.execute_device_function("EMU-U3V-1 (S1)", name), std::errc::invalid_argument);
    }
    EXPECT_EQ(log_.text(), "");
}

TEST_F(adapter_test, a_pass_without_candidates_on_an_empty_adapter_tells_nobody)
{
    hub_.update_from_device_list({});
    hub_.set_discovery_enabled(false);
    hub_.update_from_device_list({});
    EXPECT_EQ(listener_calls_, 0);
}

// A candidate that is no camera is reported and dropped at every pass, and
// every such pass tells the listeners; with discovery disabled it is not
// even tried.
TEST_F(adapter_test, a_candidate_that_does_not_become_a_device_is_tried_at_every_pass)
{
    const std::vector<u3vdrv::device_candidate> candidates = {{"usb@1.9 ", nullptr}};
    hub_.update_from_device_list(candidates);
    hub_.update_from_device_list(candidates);
    EXPECT_EQ(listener_calls_, 2);
    const std::string warning = "warning|Failed to create device for 'usb@1.9 ' on adapter "
                                "'USB RootHub Bus 001: ID 1d6b:0003'\n";
    EXPECT_EQ(log_.text(), warning + warning);
    EXPECT_TRUE(hub_.get_device_info_list().empty());

    log_.clear();
    hub_.set_discovery_enabled(false);
    hub_.update_from_device_list(candidates);
    EXPECT_EQ(listener_calls_, 2);
    EXPECT_EQ(log_.text(), "");
}

} // namespace
