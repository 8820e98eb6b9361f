// GenICam::IDevicePort: what a device must provide so that a Port node can
// reach its registers. Implemented outside the parser (by the service's device
// model). Calls may come from any thread, several at once; the object must
// outlive its binding to the port.
#pragma once

#include "genicam_parser/genicam_expected.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace GenICam {

class IDevicePort {
public:
    virtual ~IDevicePort() = default;
    /// The number of bytes read.
    virtual expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                       std::uint32_t flags) = 0;
    virtual std::error_code write(std::uint64_t address, std::span<const std::byte> source,
                                  std::uint32_t flags) = 0;

protected:
    IDevicePort() = default;
    IDevicePort(const IDevicePort&) = default;
    IDevicePort& operator=(const IDevicePort&) = default;
};

} // namespace GenICam
