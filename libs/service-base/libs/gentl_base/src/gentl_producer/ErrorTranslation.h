// Turns the std::error_codes of the lower layers into GenTL::Error: fixed
// tables for the GenICam category and for errno values of the generic
// category, and a process-wide registry of converters through which the
// service-backed and USB3 Vision layers add their own categories.
#pragma once

#include "gentl_producer/Error.h"

#include <expected>
#include <optional>
#include <system_error>

namespace GenTL::Producer {

/// Answers for one category: empty when the category is not its own.
using error_code_converter = std::optional<Error> (*)(int value, const std::error_category& category);

/// Number of converter slots; later registrations are dropped silently.
inline constexpr int error_code_converter_slots = 16;

/// Stores the converter in the first empty slot; does nothing when all are
/// filled. No duplicate check: each new system factory registers again.
void register_error_code_converter(error_code_converter converter) noexcept;

/// 0 is success in any category; GenICam and generic codes by their tables;
/// others by the first converter that answers, else -1001 with the category's text.
Error translate_error_code(const std::error_code& code);

/// The same, as the error alternative of an expected result.
inline std::unexpected<Error> to_gentl_error(const std::error_code& code)
{
    return std::unexpected<Error>(translate_error_code(code));
}

} // namespace GenTL::Producer
