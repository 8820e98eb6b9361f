// GenICam::IString: a text held by the node or stored in device memory.
#pragma once

#include "genicam_parser/inode.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace GenICam {

class IString : public INode {
public:
    virtual expected<std::string> get_val(std::uint32_t flags) = 0;
    virtual std::error_code set_val(std::string_view value, std::uint32_t flags) = 0;
    virtual expected<std::int64_t> get_max_length(std::uint32_t flags) = 0;

protected:
    virtual ~IString() = default;
};

} // namespace GenICam
