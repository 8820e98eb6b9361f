// The caller id and uid a running call sees.
#include "ipc_rpc/current_caller.h"
#include "ipc_rpc/rpc_error_category.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {

// Reads the caller id and uid through the two getters before, during and after the life of a
// current_caller_scope. With no scope open on a thread they give an empty id and no uid, and a
// scope must put back what it found, whether it ends normally or by unwinding.
TEST(current_caller, set_only_inside_a_call_and_only_on_its_thread)
{
    EXPECT_TRUE(ipc_rpc::get_current_caller_id().empty());
    EXPECT_EQ(ipc_rpc::get_current_caller_uid(), std::nullopt);
    const std::string client = "client-4711";
    {
        ipc_rpc::impl::current_caller_scope call(client, 1000);
        EXPECT_EQ(ipc_rpc::get_current_caller_id(), client);
        EXPECT_EQ(ipc_rpc::get_current_caller_uid(), std::optional<uid_t>(1000));
        // Both start at values the new thread must overwrite, so the checks after the join cannot
        // pass by default.
        std::string seen_elsewhere = "unset";
        std::optional<uid_t> uid_elsewhere = 1;
        std::thread([&] {
            seen_elsewhere = ipc_rpc::get_current_caller_id();
            uid_elsewhere = ipc_rpc::get_current_caller_uid();
        }).join();
        EXPECT_EQ(seen_elsewhere, "");
        EXPECT_EQ(uid_elsewhere, std::nullopt);
        {
            // Uid 0 is root, a real caller: it must come back as a set optional, distinct from
            // nullopt.
            ipc_rpc::impl::current_caller_scope nested("other", 0);
            EXPECT_EQ(ipc_rpc::get_current_caller_id(), "other");
            EXPECT_EQ(ipc_rpc::get_current_caller_uid(), std::optional<uid_t>(0));
        }
        EXPECT_EQ(ipc_rpc::get_current_caller_id(), client);
        EXPECT_EQ(ipc_rpc::get_current_caller_uid(), std::optional<uid_t>(1000));
    }
    EXPECT_TRUE(ipc_rpc::get_current_caller_id().empty());
    EXPECT_EQ(ipc_rpc::get_current_caller_uid(), std::nullopt);
}

TEST(current_caller, cleared_when_the_call_leaves_by_an_exception)
{
    try {
        ipc_rpc::impl::current_caller_scope call("client", 1000);
        // Unwinding destroys the scope before the handler is entered, so the checks below already
        // see its cleanup.
        throw ipc_rpc::status::bad_parameter;
    } catch (ipc_rpc::status) {
    }
    EXPECT_TRUE(ipc_rpc::get_current_caller_id().empty());
    EXPECT_EQ(ipc_rpc::get_current_caller_uid(), std::nullopt);
}

} // namespace
