// GenTL::Error: the one failure value of the producer core, a GenTL error code
// plus a text. Every module operation returns one (alone, or as the error of a
// std::expected); the C boundary turns it into the GC_ERROR return code and the
// thread's last error. A success carries no text and allocates nothing.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace GenTL {

struct Error {
    /// A GC_ERROR value; 0 is success whatever the text says.
    int32_t code = 0;
    /// Free text; empty means "the name of the code" wherever it is shown.
    std::string message;

    Error() = default;
    Error(int32_t error_code, std::string text) : code(error_code), message(std::move(text)) {}
    Error(int32_t error_code, const char* text) : code(error_code), message(text) {}
    template <typename... Args>
        requires(sizeof...(Args) > 0)
    Error(int32_t error_code, fmt::format_string<Args...> format, Args&&... args)
        : code(error_code), message(fmt::format(format, std::forward<Args>(args)...))
    {
    }

    bool succeeded() const noexcept { return code == 0; }
    bool failed() const noexcept { return code != 0; }
};

/// What operations that also give a value return.
template <typename T>
using Expected = std::expected<T, Error>;

} // namespace GenTL
