// A consumer's view of a module port: our GenICam parser reads and writes
// registers through the GCReadPort / GCWritePort functions it is given (the
// exports linked in, or resolved from a loaded producer file), and loads the
// module's document the way a consumer does, from the URL the port names.
#pragma once

#include "gentl_producer/gentl_api.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/iport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace gentl_test {

class gentl_port_adapter final : public GenICam::IDevicePort {
public:
    gentl_port_adapter(GenTL::PGCReadPort read_function, GenTL::PGCWritePort write_function, GenTL::PORT_HANDLE port)
        : read_(read_function), write_(write_function), port_(port)
    {
    }

    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t) override
    {
        size_t size = destination.size();
        if (read_(port_, address, destination.data(), &size) != GenTL::GC_ERR_SUCCESS)
            return std::unexpected(std::make_error_code(std::errc::io_error));
        return size;
    }

    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t) override
    {
        size_t size = source.size();
        if (write_(port_, address, source.data(), &size) != GenTL::GC_ERR_SUCCESS)
            return std::make_error_code(std::errc::io_error);
        return {};
    }

    /// The document named by the port's first URL ("local:name;address;length..."), read
    /// in one port read; empty when any step fails.
    std::string read_document(GenTL::PGCGetPortURL get_url)
    {
        size_t size = 0;
        if (get_url(port_, nullptr, &size) != GenTL::GC_ERR_SUCCESS || size == 0)
            return {};
        std::vector<char> list(size);
        if (get_url(port_, list.data(), &size) != GenTL::GC_ERR_SUCCESS)
            return {};
        const std::string url(list.data());
        const size_t length_at = url.rfind(';');
        const size_t address_at = url.find(';');
        if (length_at == std::string::npos || address_at == length_at)
            return {};
        const uint64_t address = std::stoull(url.substr(address_at + 1, length_at - address_at - 1), nullptr, 16);
        const size_t length = std::stoull(url.substr(length_at + 1), nullptr, 16);
        std::string text(length, '\0');
        size_t read = length;
        if (read_(port_, address, text.data(), &read) != GenTL::GC_ERR_SUCCESS || read != length)
            return {};
        return text;
    }

private:
    GenTL::PGCReadPort read_;
    GenTL::PGCWritePort write_;
    GenTL::PORT_HANDLE port_;
};

} // namespace gentl_test
