// A producer module's port as our GenICam parser reads it: the document's
// port node is bound to this adapter, which forwards to the module's IPort.
#pragma once

#include "gentl_producer/IPort.h"
#include "genicam_parser/idevice_port.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace gentl_test {

class module_port_adapter final : public GenICam::IDevicePort {
public:
    explicit module_port_adapter(GenTL::Producer::IPort& port) : port_(port) {}

    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t) override
    {
        size_t size = destination.size();
        if (port_.Read(address, destination.data(), &size).failed())
            return std::unexpected(std::make_error_code(std::errc::io_error));
        return size;
    }

    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        size_t size = source.size();
        if (port_.Write(address, source.data(), &size).failed())
            return std::make_error_code(std::errc::io_error);
        return {};
    }

private:
    GenTL::Producer::IPort& port_;
};

} // namespace gentl_test
