// GenICam::impl::port_reg_interface: the register path of a Port node, as the
// numeric register nodes use it. Unlike IPort's plain read and write it knows
// the node's caching mode and keeps the port's register cache up to date.
#pragma once

#include "genicam_parser/genicam_enums.h"

#include <cstdint>
#include <span>
#include <system_error>

namespace GenICam::impl {

class port_reg_interface {
public:
    virtual std::error_code write_register(CachingMode_t mode, std::int64_t address,
                                           std::span<const std::byte> source, std::uint32_t flags) = 0;
    virtual std::error_code read_register(CachingMode_t mode, std::int64_t address, std::span<std::byte> destination,
                                          std::uint32_t flags) = 0;
    /// Forgets the cached bytes of registers that start inside the range or reach beyond its end.
    virtual void invalidate_range(std::int64_t address, std::uint64_t length) = 0;

protected:
    port_reg_interface() = default;
    port_reg_interface(const port_reg_interface&) = default;
    port_reg_interface& operator=(const port_reg_interface&) = default;
    ~port_reg_interface() = default;
};

} // namespace GenICam::impl
