// GenICam::IFloat: the typed interface of floating-point nodes (Float,
// FloatReg, Converter, SwissKnife).
#pragma once

#include "genicam_parser/inode.h"

#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

namespace GenICam {

class IFloat : public INode {
public:
    virtual std::error_code set_val(double value, std::uint32_t flags) = 0;
    virtual expected<double> get_val(std::uint32_t flags) = 0;
    virtual expected<double> get_min(std::uint32_t flags) = 0;
    virtual expected<double> get_max(std::uint32_t flags) = 0;
    virtual expected<double> get_inc(std::uint32_t flags) = 0;
    /// PureNumber when absent or unparsable.
    virtual FloatRepresentation_t get_representation() const = 0;
    virtual std::string_view get_unit() const = 0;
    /// Automatic when absent or unparsable.
    virtual DisplayNotation_t get_display_notation() const = 0;
    /// 6 when absent or unparsable.
    virtual std::int32_t get_display_precision() const = 0;
    virtual bool has_valid_value_set() const = 0;
    virtual expected<std::vector<double>> get_valid_value_set(std::uint32_t flags) = 0;

protected:
    virtual ~IFloat() = default;
};

} // namespace GenICam
