// The "GenICam Error" category: the code table, its messages and the generic
// conditions each code is equivalent to, so that callers can test a GenICam
// code against std::errc::timed_out and the like.
#include "genicam_parser/genicam_error_category.h"

#include <array>
#include <string>

namespace GenICam {

namespace {

// One row of the lookup table. error_text compares the value and hands out the entry, so the rows
// need no particular order.
struct table_row {
    error_value value;
    error_text_entry entry;
};

// The size is part of the type: a 26th row needs a new count or the table does not compile.
// Several codes share a condition, for example out_of_memory and resource_exhausted both give
// not_enough_memory, so a condition cannot be turned back into its code.
constexpr std::array<table_row, 25> k_code_table{{
    {errors::success, {"Success", std::nullopt}},
    {errors::generic_error, {"Generic Error", std::errc::io_error}},
    {errors::timeout, {"Timeout", std::errc::timed_out}},
    {errors::device_lost, {"Device lost", std::errc::no_such_device}},
    {errors::not_implemented, {"Not implemented", std::errc::operation_not_supported}},
    {errors::access_denied, {"Access denied", std::errc::permission_denied}},
    {errors::out_of_memory, {"Out of memory", std::errc::not_enough_memory}},
    {errors::resource_exhausted, {"Non-memory resource exhausted", std::errc::not_enough_memory}},
    {errors::no_data, {"No data available", std::errc::not_connected}},
    {errors::buffer_too_small, {"Buffer too small", std::errc::no_buffer_space}},
    {errors::invalid_parameter, {"Invalid parameter", std::errc::invalid_argument}},
    {errors::invalid_address, {"Invalid address", std::errc::address_not_available}},
    {errors::bad_alignment, {"Bad Alignment", std::errc::invalid_argument}},
    {errors::not_cached,
     {"Failed to fetch cached value in a 'NoCache' request", std::errc::resource_unavailable_try_again}},
    {errors::index_out_of_range, {"Index out of range", std::errc::invalid_argument}},
    {errors::formula_error, {"Failed to parse formula", std::errc::protocol_error}},
    {errors::invalid_document, {"Operation failed due to an invalid document.", std::errc::protocol_error}},
    {errors::out_of_range, {"Passed value is out of range of Min/Max", std::errc::result_out_of_range}},
    {errors::node_not_implemented,
     {"Access failed because node was 'not-implemented' INode::is_implemented() == false",
      std::errc::operation_not_supported}},
    {errors::node_locked,
     {"Writing failed because node was locked, INode::is_locked() == true", std::errc::permission_denied}},
    {errors::node_not_available,
     {"Access failed because node was not available INode::is_available() == false",
      std::errc::permission_denied}},
    {errors::not_in_valid_value_set, {"Passed value not part of valid value set", std::errc::invalid_argument}},
    {errors::not_dividable_by_increment,
     {"Passed value is not dividable by the increment", std::errc::invalid_argument}},
    {errors::port_not_bound,
     {"Port is not bound to a memory span or an actual device port", std::errc::address_not_available}},
    {errors::no_enum_entry, {"Failed to find enumeration entry for passed value", std::errc::invalid_argument}},
}};

constexpr std::string_view k_unknown_error = "Unknown error";

class genicam_error_category final : public std::error_category {
public:
    const char* name() const noexcept override { return "GenICam Error"; }

    // std::error_code stores an int, so the failure codes arrive as negative numbers. The cast
    // restores the bits: -2147483646 becomes 0x80000002 again and finds the timeout row.
    std::string message(int value) const override
    {
        return std::string(error_message_view(static_cast<error_value>(value)));
    }

    // The standard comparison of an error code with a std::errc goes through this mapping, which
    // is what makes a timeout code equal std::errc::timed_out.
    std::error_condition default_error_condition(int value) const noexcept override
    {
        const auto row = error_text(static_cast<error_value>(value));
        // A value outside the table stays in this category under its own number, so it equals no
        // std::errc condition.
        if (!row)
            return {value, *this};
        // Success has no std::errc, so it becomes condition 0, which tests false like a
        // default-made std::error_condition.
        if (!row->generic_equivalent)
            return {0, std::generic_category()};
        return std::make_error_condition(*row->generic_equivalent);
    }
};

} // namespace

// Scans from the front and returns a copy of the entry. The copied message still views a string
// literal, so it stays valid after the copy is gone.
std::optional<error_text_entry> error_text(error_value value) noexcept
{
    for (const auto& row : k_code_table) {
        if (row.value == value)
            return row.entry;
    }
    return std::nullopt;
}

std::string_view error_message_view(error_value value) noexcept
{
    const auto row = error_text(value);
    return row ? row->message : k_unknown_error;
}

// Standard categories compare by address, so codes match only when they refer to this same object.
// The first call creates it, and the language makes that initialisation thread-safe.
const std::error_category& genicam_category() noexcept
{
    // Never destroyed: a consumer's clean-up at exit (a handler it registered
    // before loading the producer) still calls in after the library's
    // static objects are gone, and its error codes name this category.
    static const auto* const category = new genicam_error_category;
    return *category;
}

std::error_code make_error_code(error_value value) noexcept
{
    // Value 0 gives a code that tests false. The failure values are non-zero, so they test true.
    return {static_cast<int>(value), genicam_category()};
}

} // namespace GenICam
