// Texts and portable conditions of the RPC error codes.
#include "ipc_rpc/rpc_error_category.h"

#include <cerrno>
#include <string>

namespace {

// Turns RPC status numbers into std::error_code values that share one category object. Both
// make_error_code overloads end at rpc_error_category(), and since error codes compare by category
// address as well as by number, a second instance would make equal numbers unequal. The two
// switches cover the same numbers as the status enum, so a new enumerator needs a case in each.
class ipc_rpc_error_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "RPC Error"; }

    std::string message(int value) const override
    {
        switch (value) {
        case 0: return "Success";
        case 5: return "IPC function to call not found";
        case 6: return "IPC object to call not found";
        case 7: return "IPC Failed to serialize std::error_code due to unregistered std::error_category";
        case 10: return "Pointer to register a function or object is null";
        case 11: return "Failed to register function due to already used name";
        case 20: return "Failed to deserialize expected parameter";
        case 21: return "Failed to deserialize expected return value";
        case 30: return "Received bad packet";
        case 31: return "Unknown transaction id";
        case 40: return "A param block > 100 MiB was pushed/requested. DDOS?";
        case 41: return "IPC object instance found but expired";
        case 42: return "Connection was closed";
        case 43: return "Operation failed because a resource is exhausted";
        case 44: return "No reply within the time limit";
        default: return "unknown";
        }
    }

    // Lets callers test a code against std::errc without knowing the RPC numbers: 42 compares
    // equal to std::errc::connection_aborted, and 20 to std::errc::invalid_argument.
    std::error_condition default_error_condition(int value) const noexcept override
    {
        switch (value) {
        case 0: return {0, std::generic_category()};
        case 5:
        case 6:
        case 7:
        case 10:
        case 11:
        case 20:
        case 21:
        case 40:
        case 41: return {EINVAL, std::generic_category()};
        case 30:
        case 31: return {EIO, std::generic_category()};
        case 42: return {ECONNABORTED, std::generic_category()};
        case 43: return {ENOMEM, std::generic_category()};
        case 44: return {ETIMEDOUT, std::generic_category()};
        // A number without a case stays in this category, so it matches no std::errc value.
        default: return {value, *this};
        }
    }
};

} // namespace

namespace ipc_rpc {

const std::error_category& rpc_error_category() noexcept
{
    // Never destroyed: a consumer's clean-up at exit (a handler it registered
    // before loading the producer) still calls in after the library's
    // static objects are gone, and its error codes name this category.
    static const auto* const category = new ipc_rpc_error_category;
    return *category;
}

std::error_code make_error_code(int value) noexcept
{
    return {value, rpc_error_category()};
}

// With the is_error_code_enum specialisation in the header, a status converts to std::error_code
// through this overload: status::bad_packet becomes 30, which reads "Received bad packet" and
// matches EIO.
std::error_code make_error_code(status value) noexcept
{
    return make_error_code(static_cast<int>(value));
}

} // namespace ipc_rpc
