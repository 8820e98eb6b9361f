// RPC errors as a consumer of the producer sees them: every defined RPC code,
// codes beyond them, and errors of other categories, which this converter
// must leave to the next one.
#include "gds_gentl_producer/ipc_rpc_error_converter.h"

#include "ipc_rpc/rpc_error_category.h"

#include <gtest/gtest.h>

namespace {

struct rpc_case {
    int rpc_code;
    int32_t gentl_code;
    const char* text;
};

// The expected numbers and texts are written out as literals, so a change to a code or message
// that callers may see fails here. Eleven of the codes share -1010, while 40, 43 and 44 have codes
// of their own. The last two rows, 45 and 1, are not defined RPC codes but still belong to the RPC
// category: they get -1001 and "unknown", not an empty result.
TEST(ipc_rpc_error_converter, every_rpc_code_has_its_gentl_code_and_text)
{
    const rpc_case cases[] = {
        {5, -1010, "IPC function to call not found. Most likely a version mismatch."},
        {6, -1010, "IPC object to call not found. Most likely a version mismatch."},
        {7, -1010, "IPC error category not found. Most likely a version mismatch."},
        {10, -1010, "Pointer to register a function or object is null"},
        {11, -1010, "Failed to register function due to already used name"},
        {20, -1010, "Failed to deserialize expected parameter"},
        {21, -1010, "Failed to deserialize expected return value"},
        {30, -1010, "Received bad packet"},
        {31, -1010, "Unknown transaction id"},
        {40, -1009, "A param block > 100 MiB was pushed/requested. DDOS?"},
        {41, -1010, "IPC target object already expired-"},
        {42, -1010, "Connection was closed"},
        {43, -1020, "Operation failed because a resource is exhausted"},
        {44, -1011,
         "The service  did not answer within 25 s, longer than any camera access there may take: it is frozen or "
         "overloaded (systemctl status ); the call may still complete there"},
        {45, -1001, "unknown"},
        {1, -1001, "unknown"},
    };
    for (const rpc_case& each : cases) {
        const auto converted = gds_producer::ipc_rpc_status_to_gentl_error(ipc_rpc::make_error_code(each.rpc_code));
        // Ends the test before an empty result is dereferenced; the streamed code tells which row
        // failed.
        ASSERT_TRUE(converted.has_value()) << each.rpc_code;
        EXPECT_EQ(converted->code, each.gentl_code) << each.rpc_code;
        EXPECT_EQ(converted->message, each.text) << each.rpc_code;
    }
    // Guards the literal in the table itself: the trailing hyphen belongs to the text, and without
    // it the length would be 33.
    EXPECT_EQ(std::string_view("IPC target object already expired-").size(), 34u);
}

// The category decides, not the number: 42 means a closed connection among the RPC codes, yet the
// same 42 in the system category yields no result.
TEST(ipc_rpc_error_converter, other_categories_get_no_answer)
{
    EXPECT_FALSE(gds_producer::ipc_rpc_status_to_gentl_error(std::make_error_code(std::errc::invalid_argument)));
    EXPECT_FALSE(gds_producer::ipc_rpc_status_to_gentl_error(std::error_code(42, std::system_category())));
}

} // namespace
