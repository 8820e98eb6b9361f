// The display names of the GenTL error codes: what a stored or traced error
// shows when its own text is empty.
#pragma once

#include <cstdint>
#include <string>

namespace GenTL::Producer {

/// "No Error", "Generic Error", … for the GC_ERROR values; "Unknown Error ID: {code}" otherwise.
std::string get_error_name(int32_t code);

/// The name of a known code as a constant; null for a code the table does not hold.
const char* known_error_name(int32_t code) noexcept;

} // namespace GenTL::Producer
