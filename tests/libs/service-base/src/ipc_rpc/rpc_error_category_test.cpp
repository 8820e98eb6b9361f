// The RPC error category: its codes, texts and conversions.
#include "ipc_rpc/rpc_error_category.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Checks the category in two ways: a table runs numbers through `message` and
// `default_error_condition`, and a second test ties 42 to its status value and to the portable
// `std::errc` condition. Each row gives the condition expected for its number, and the flag says
// which category that condition belongs to.
struct code_case {
    int value;
    const char* message;
    int condition;
    bool generic; // condition in the generic category, else in the RPC one
};

TEST(rpc_error_category, messages_and_conditions)
{
    // Numbers without a text keep their value and stay in the RPC category: 44 becomes ETIMEDOUT
    // in the generic one, but 45 remains 45.
    const code_case cases[] = {
        {0, "Success", 0, true},
        {5, "IPC function to call not found", EINVAL, true},
        {6, "IPC object to call not found", EINVAL, true},
        {7, "IPC Failed to serialize std::error_code due to unregistered std::error_category", EINVAL, true},
        {10, "Pointer to register a function or object is null", EINVAL, true},
        {11, "Failed to register function due to already used name", EINVAL, true},
        {20, "Failed to deserialize expected parameter", EINVAL, true},
        {21, "Failed to deserialize expected return value", EINVAL, true},
        {30, "Received bad packet", EIO, true},
        {31, "Unknown transaction id", EIO, true},
        {40, "A param block > 100 MiB was pushed/requested. DDOS?", EINVAL, true},
        {41, "IPC object instance found but expired", EINVAL, true},
        {42, "Connection was closed", ECONNABORTED, true},
        {43, "Operation failed because a resource is exhausted", ENOMEM, true},
        {44, "No reply within the time limit", ETIMEDOUT, true},
        {1, "unknown", 1, false},
        {45, "unknown", 45, false},
        {-3, "unknown", -3, false},
    };
    const std::error_category& rpc = ipc_rpc::rpc_error_category();
    EXPECT_STREQ(rpc.name(), "RPC Error");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(rpc.message(c.value), c.message);
        const std::error_condition condition = rpc.default_error_condition(c.value);
        EXPECT_EQ(condition.value(), c.condition);
        // Categories are told apart by address, so the same number in another category does not
        // pass.
        EXPECT_EQ(&condition.category(), c.generic ? &std::generic_category() : &rpc);
    }
}

TEST(rpc_error_category, codes_and_status_values_agree)
{
    const std::error_code closed = ipc_rpc::make_error_code(42);
    EXPECT_EQ(closed, ipc_rpc::status::connection_closed);
    // Holds through the default condition: 42 maps to ECONNABORTED in the generic category.
    EXPECT_EQ(closed, std::errc::connection_aborted);
    EXPECT_EQ(&closed.category(), &ipc_rpc::rpc_error_category());
    // An error code is false only for the value 0, so success has to be 0.
    EXPECT_FALSE(ipc_rpc::make_error_code(ipc_rpc::status::success));
}

} // namespace
