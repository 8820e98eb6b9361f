// GenICam::IRegister: raw access to a block of device bytes.
#pragma once

#include "genicam_parser/inode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

namespace GenICam {

class IRegister : public INode {
public:
    /// Read from the element on each call.
    virtual std::optional<std::uint64_t> get_polling_time() const = 0;
    virtual std::error_code get(std::span<std::byte> destination, std::uint32_t flags) = 0;
    virtual std::error_code set(std::span<const std::byte> source, std::uint32_t flags) = 0;
    virtual expected<std::int64_t> get_address(std::uint32_t flags) = 0;
    virtual expected<std::uint64_t> get_length(std::uint32_t flags) = 0;

protected:
    virtual ~IRegister() = default;
};

} // namespace GenICam
