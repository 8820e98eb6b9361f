// Environment look-up: unset, empty and set variables.
#include "gds_helper/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(get_env, unset_empty_and_set_in_every_form)
{
    constexpr const char* name = "ORV_TEST_GET_ENV";
    unsetenv(name);
    EXPECT_FALSE(gds_helper::get_env(name));
    EXPECT_FALSE(gds_helper::get_env(std::string(name)));
    EXPECT_FALSE(gds_helper::get_env(static_cast<const char*>(nullptr)));

    setenv(name, "", 1);
    ASSERT_TRUE(gds_helper::get_env(name));
    EXPECT_EQ(*gds_helper::get_env(name), "");

    setenv(name, "value", 1);
    // A view that is not terminated where the name ends.
    const std::string longer = std::string(name) + "_SUFFIX";
    EXPECT_EQ(gds_helper::get_env(std::string_view(longer).substr(0, std::strlen(name))), "value");
    unsetenv(name);
}

} // namespace
