// The caller id a running call sees.
#include "ipc_rpc/current_caller.h"
#include "ipc_rpc/rpc_error_category.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(current_caller, set_only_inside_a_call_and_only_on_its_thread)
{
    EXPECT_TRUE(ipc_rpc::get_current_caller_id().empty());
    const std::string client = "client-4711";
    {
        ipc_rpc::impl::current_caller_scope call(client);
        EXPECT_EQ(ipc_rpc::get_current_caller_id(), client);
        std::string seen_elsewhere = "unset";
        std::thread([&] { seen_elsewhere = ipc_rpc::get_current_caller_id(); }).join();
        EXPECT_EQ(seen_elsewhere, "");
        {
            ipc_rpc::impl::current_caller_scope nested("other");
            EXPECT_EQ(ipc_rpc::get_current_caller_id(), "other");
        }
        EXPECT_EQ(ipc_rpc::get_current_caller_id(), client);
    }
    EXPECT_TRUE(ipc_rpc::get_current_caller_id().empty());
}

TEST(current_caller, cleared_when_the_call_leaves_by_an_exception)
{
    try {
        ipc_rpc::impl::current_caller_scope call("client");
        throw ipc_rpc::status::bad_parameter;
    } catch (ipc_rpc::status) {
    }
    EXPECT_TRUE(ipc_rpc::get_current_caller_id().empty());
}

} // namespace
