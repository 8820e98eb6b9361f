// The name table of the GenTL error codes.
#include "gentl_producer/ErrorNames.h"

#include <fmt/core.h>

namespace GenTL::Producer {

// Maps error codes to fixed display names. known_error_name returns string literals, which stay
// valid for the life of the program, and null for a code outside its table; get_error_name builds
// on it and turns that null into a text with the number, so its callers get a non-empty name for
// any code.
const char* known_error_name(int32_t code) noexcept
{
    switch (code) {
    case 0: return "No Error";
    case -1001: return "Generic Error";
    case -1002: return "GCInitLib was not called";
    case -1003: return "Function is not implemented";
    case -1004: return "Resource in use";
    case -1005: return "Access Denied";
    case -1006: return "Invalid Handle";
    case -1007: return "Invalid ID specified";
    case -1008: return "No Data";
    case -1009: return "Invalid Parameter";
    case -1010: return "IO Error";
    case -1011: return "Timeout";
    case -1012: return "Operation Aborted";
    case -1013: return "Invalid Buffer";
    case -1014: return "Not Available";
    case -1015: return "Invalid Address";
    case -1016: return "Buffer too small";
    case -1017: return "Invalid Index";
    case -1018: return "Error parsing chunk data";
    case -1019: return "Invalid Value specified";
    case -1020: return "Resource Exhausted";
    case -1021: return "Out of memory";
    case -1022: return "Busy";
    case -1023: return "Ambiguous";
    default: return nullptr;
    }
}

std::string get_error_name(int32_t code)
{
    if (const char* name = known_error_name(code))
        return name;
    // Reached for positive codes as well as for negative ones below -1023: 5 gives "Unknown Error
    // ID: 5".
    return fmt::format("Unknown Error ID: {}", code);
}

} // namespace GenTL::Producer
