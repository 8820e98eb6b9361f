// The USB3 Vision camera's remote port: the service-backed port plus a proxy
// that presents it as a u3v_device_interface, so the stream set-up reads and
// writes the camera's streaming registers through the service with the
// interface the service's own device layer offers (flags and timeout passed
// on unchanged).
#pragma once

#include "gds_gentl_producer/producer_device_remote_port_base.h"
#include "u3v_device/u3v_device_interface.h"

#include <string>

namespace u3vdrv::gentl {

class device_remote_port final : public gds_producer::producer_device_remote_port_base {
public:
    class u3v_device_interface_proxy final : public u3vdrv::u3v_device_interface {
    public:
        u3v_device_interface_proxy(device_remote_port& port, std::string id) : port_(port), id_(std::move(id)) {}

        std::string_view get_log_id() const override { return id_; }
        std::expected<std::size_t, std::error_code> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                                             mem_access_flags flags, std::int64_t timeout_ms) override;
        std::expected<std::size_t, std::error_code> write_mem(std::uint64_t address,
                                                              std::span<const std::uint8_t> data,
                                                              mem_access_flags flags,
                                                              std::int64_t timeout_ms) override;

    private:
        device_remote_port& port_;
        std::string id_;
    };

    device_remote_port(gds_producer::producer_device_base& owner, const ipc_rpc::client_object_handle& remote_device,
                       const GenTL::Producer::DeviceInfo& info,
                       const std::vector<gds_ipc_interface::device_genicam_url_info>& urls);

    u3vdrv::u3v_device_interface& device_interface() noexcept { return proxy_; }

private:
    u3v_device_interface_proxy proxy_;
};

} // namespace u3vdrv::gentl
