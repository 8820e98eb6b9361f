// Builds the argument or output text of one trace line: items in the forms of
// the call trace, joined by ", ". Only made once a logger takes the line.
#pragma once

#include "gentl_producer/DebugDump.h"
#include "gentl_producer/DebugEnumNames.h"
#include "gentl_producer/gentl_api.h"

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace GenTL::Producer {

class TraceText {
public:
    /// A handle or other pointer passed by value.
    TraceText& pointer(std::string_view name, const void* value) { return item(Debug::dump_pointer(name, value)); }

    /// A number passed by value.
    template <typename T>
        requires std::is_arithmetic_v<T>
    TraceText& number(std::string_view name, T value)
    {
        return item(fmt::format("{} = {}", name, value));
    }

    /// An enumeration passed by value, by its GenTL name.
    TraceText& enumeration(std::string_view name, Debug::EnumKind kind, int32_t value)
    {
        return item(Debug::dump_enum(name, kind, value));
    }

    /// A pointer to a number the function reads or updates: "*name = value".
    template <typename T>
        requires std::is_arithmetic_v<T>
    TraceText& pointee(std::string_view name, const T* value)
    {
        if (value == nullptr)
            return null_pointer(name);
        return item(fmt::format("*{} = {}", name, *value));
    }

    /// A pointer to an enumeration value: "*name = NAME".
    TraceText& pointee_enum(std::string_view name, Debug::EnumKind kind, const int32_t* value);
    /// A pointer to a flag: "*name = true" or "false".
    TraceText& pointee_flag(std::string_view name, const bool8_t* value);
    /// A pointer to a handle: "*name = 0x…" (or "<null>" for a null handle).
    TraceText& pointee_handle(std::string_view name, void* const* value);
    /// A character string (input, or output after success).
    TraceText& string(std::string_view name, const char* value) { return item(Debug::dump_string(name, value)); }

    /// A ready-made item, such as a buffer dump.
    TraceText& item(std::string_view text);

    std::string_view view() const noexcept { return text_; }

private:
    TraceText& null_pointer(std::string_view name) { return item(fmt::format("{} = <null>", name)); }

    std::string text_;
};

} // namespace GenTL::Producer
