// The RPC status table.
#include "gds_gentl_producer/ipc_rpc_error_converter.h"

#include "gds_gentl_producer/producer_globals.h"
#include "gentl_producer/ErrorTranslation.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_error_category.h"

#include <chrono>

namespace gds_producer {

namespace {

// Adapter for the producer core's table, which hands over value and category separately. An empty
// result passes the error on to the next converter.
std::optional<GenTL::Error> convert(int value, const std::error_category& category)
{
    return ipc_rpc_status_to_gentl_error(std::error_code(value, category));
}

} // namespace

std::optional<GenTL::Error> ipc_rpc_status_to_gentl_error(const std::error_code& code)
{
    // Must precede the cast: codes of other categories can carry the same numbers and would be
    // read as RPC statuses.
    if (code.category() != ipc_rpc::rpc_error_category())
        return std::nullopt;
    using ipc_rpc::status;
    switch (static_cast<status>(code.value())) {
    case status::function_not_found:
        return GenTL::Error(GenTL::GC_ERR_IO, "IPC function to call not found. Most likely a version mismatch.");
    case status::object_not_found:
        return GenTL::Error(GenTL::GC_ERR_IO, "IPC object to call not found. Most likely a version mismatch.");
    case status::unregistered_error_category:
        return GenTL::Error(GenTL::GC_ERR_IO, "IPC error category not found. Most likely a version mismatch.");
    case status::object_expired:
        return GenTL::Error(GenTL::GC_ERR_IO, "IPC target object already expired-");
    // These share one GenTL code, so the category's own message is what tells them apart for the
    // consumer.
    case status::null_registration:
    case status::name_already_used:
    case status::bad_parameter:
    case status::bad_return_value:
    case status::bad_packet:
    case status::unknown_transaction:
    case status::connection_closed:
        return GenTL::Error(GenTL::GC_ERR_IO, code.message());
    case status::block_too_large:
        // Reported as a bad argument and not as an I/O error, unlike the connection and packet
        // failures above.
        return GenTL::Error(GenTL::GC_ERR_INVALID_PARAMETER, code.message());
    case status::resource_exhausted:
        return GenTL::Error(GenTL::GC_ERR_RESOURCE_EXHAUSTED, code.message());
    case status::reply_timeout:
        // The limit is printed in whole seconds, with any fraction cut off. The program name is
        // passed twice, for the sentence and for the systemctl command.
        return GenTL::Error(GenTL::GC_ERR_TIMEOUT,
                            "The service {} did not answer within {} s, longer than any camera access there may "
                            "take: it is frozen or overloaded (systemctl status {}); the call may still complete "
                            "there",
                            get_service_program(),
                            std::chrono::duration_cast<std::chrono::seconds>(ipc_rpc::client_reply_limit).count(),
                            get_service_program());
    // Once the category matches, there is always an answer: a status without a case of its own
    // gets the general code and keeps its message.
    default:
        return GenTL::Error(GenTL::GC_ERR_ERROR, code.message());
    }
}

void register_ipc_rpc_error_converter() noexcept
{
    GenTL::Producer::register_error_code_converter(&convert);
}

} // namespace gds_producer
