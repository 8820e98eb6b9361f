// The "GenICam Error" category: every failure of the GenICam parser and of the
// generated register maps is a std::error_code of this category. Both programs
// compile it; the category object is one static instance per process, so codes
// made anywhere in a program compare equal by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace GenICam {

/// 0 is success; failures have the top bit set.
using error_value = std::uint32_t;

namespace errors {
inline constexpr error_value success = 0;
inline constexpr error_value generic_error = 0x80000001;
inline constexpr error_value timeout = 0x80000002;
inline constexpr error_value device_lost = 0x80000003;
inline constexpr error_value not_implemented = 0x80000004;
inline constexpr error_value access_denied = 0x80000005;
inline constexpr error_value out_of_memory = 0x80000006;
inline constexpr error_value resource_exhausted = 0x80000007;
inline constexpr error_value no_data = 0x80000008;
inline constexpr error_value buffer_too_small = 0x80000010;
inline constexpr error_value invalid_parameter = 0x80000011;
inline constexpr error_value invalid_address = 0x80000012;
inline constexpr error_value bad_alignment = 0x80000013;
inline constexpr error_value not_cached = 0x80000101;
inline constexpr error_value index_out_of_range = 0x80000102;
inline constexpr error_value formula_error = 0x80000103;
inline constexpr error_value invalid_document = 0x80000104;
inline constexpr error_value out_of_range = 0x80000110;
inline constexpr error_value node_not_implemented = 0x80000111;
inline constexpr error_value node_locked = 0x80000112;
inline constexpr error_value node_not_available = 0x80000113;
inline constexpr error_value not_in_valid_value_set = 0x80000114;
inline constexpr error_value not_dividable_by_increment = 0x80000115;
inline constexpr error_value port_not_bound = 0x80000116;
inline constexpr error_value no_enum_entry = 0x80000117;
} // namespace errors

/// One row of the code table.
struct error_text_entry {
    std::string_view message;
    /// The equivalent generic condition; empty for success.
    std::optional<std::errc> generic_equivalent;
};

/// The table row of a value; empty for a value the table does not hold.
std::optional<error_text_entry> error_text(error_value value) noexcept;

/// The message of a value as a view into the constant table, "Unknown error"
/// for a value the table does not hold. For log lines that must not allocate.
std::string_view error_message_view(error_value value) noexcept;

const std::error_category& genicam_category() noexcept;

std::error_code make_error_code(error_value value) noexcept;

} // namespace GenICam
