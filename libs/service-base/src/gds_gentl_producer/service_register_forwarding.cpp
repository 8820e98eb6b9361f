// Register access a module's own document does not cover, forwarded to the
// service object the module mirrors.
#include "gds_gentl_producer/service_register_forwarding.h"

#include "gentl_producer/ErrorTranslation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace gds_producer {

GenTL::Error forward_read_mem(const ipc_rpc::client_object_handle& remote, uint64_t address, void* buffer,
                              size_t* length)
{
    auto bytes = remote.call_expected<std::vector<std::byte>>("genicam_read_mem", address,
                                                              static_cast<uint64_t>(*length), uint32_t{0},
                                                              uint64_t{0});
    if (!bytes)
        return GenTL::Producer::translate_error_code(bytes.error());
    // The service answers at most the requested length; a longer reply is
    // never copied past the caller's buffer.
    const size_t copied = std::min(bytes->size(), *length);
    if (copied != 0)
        std::memcpy(buffer, bytes->data(), copied);
    *length = copied;
    return {};
}

GenTL::Error forward_write_mem(const ipc_rpc::client_object_handle& remote, uint64_t address, const void* buffer,
                               size_t* length)
{
    const auto* first = static_cast<const std::byte*>(buffer);
    const std::vector<std::byte> data(first, first + *length);
    auto written =
        remote.call_expected<uint64_t>("genicam_write_mem", address, data, uint32_t{0}, uint64_t{0});
    if (!written)
        return GenTL::Producer::translate_error_code(written.error());
    return {};
}

} // namespace gds_producer
