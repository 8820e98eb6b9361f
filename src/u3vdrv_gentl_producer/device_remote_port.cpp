// The remote port and its device-interface proxy.
#include "u3vdrv_gentl_producer/device_remote_port.h"

namespace u3vdrv::gentl {

namespace {

// The service takes the timeout as an unsigned count of milliseconds.
uint64_t wire_timeout(std::int64_t timeout_ms) noexcept
{
    // A plain cast would wrap a negative timeout to a huge wait: -1 would become
    // 18446744073709551615 ms. Here -1 gives 0, while 250 stays 250.
    return timeout_ms < 0 ? 0 : static_cast<uint64_t>(timeout_ms);
}

} // namespace

// The proxy keeps a reference to this port, so the port must stay at one address and outlive every
// user of `device_interface()`, the data stream included.
device_remote_port::device_remote_port(gds_producer::producer_device_base& owner,
                                       const ipc_rpc::client_object_handle& remote_device,
                                       const GenTL::Producer::DeviceInfo& info,
                                       const std::vector<gds_ipc_interface::device_genicam_url_info>& urls)
    : producer_device_remote_port_base(owner, remote_device, info, urls), proxy_(*this, info.id)
{
}

std::expected<std::size_t, std::error_code> device_remote_port::u3v_device_interface_proxy::read_mem(
    std::uint64_t address, std::span<std::uint8_t> destination, mem_access_flags flags, std::int64_t timeout_ms)
{
    // The flags' numeric value goes on as it is; the byte count or error comes back untouched, so
    // judging a short read is left to the caller.
    return port_.read_mem_raw(address, destination.data(), destination.size(), static_cast<uint32_t>(flags),
                              wire_timeout(timeout_ms));
}

std::expected<std::size_t, std::error_code> device_remote_port::u3v_device_interface_proxy::write_mem(
    std::uint64_t address, std::span<const std::uint8_t> data, mem_access_flags flags, std::int64_t timeout_ms)
{
    return port_.write_mem_raw(address, data.data(), data.size(), static_cast<uint32_t>(flags),
                               wire_timeout(timeout_ms));
}

} // namespace u3vdrv::gentl
