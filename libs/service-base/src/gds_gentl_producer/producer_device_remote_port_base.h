// The GenTL port of the camera itself for a device opened through the
// service: every register access goes to the service's device object
// ("read_mem", "write_mem"). GCReadPort and GCWritePort send flags 0 and a
// timeout of 3000 ms; the raw forms pass the caller's flags and timeout on
// for the stream set-up. The URL list is the service's list of the camera's
// documents, fixed at construction. Holds no lock: the RPC client takes
// concurrent calls.
#pragma once

#include "gds_shared/gds_ipc_interface/service_records.h"
#include "gentl_producer/DeviceInfo.h"
#include "gentl_producer/IHandleTarget.h"
#include "gentl_producer/PortImpl.h"
#include "ipc_rpc/client/client_object_handle.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <system_error>
#include <vector>

namespace gds_producer {

class producer_device_base;

/// The port's URL entries for the service's document list, in its order.
std::vector<GenTL::Producer::URLInfo> make_url_entries(const std::vector<gds_ipc_interface::device_genicam_url_info>& list);

class producer_device_remote_port_base : public GenTL::Producer::PortImpl, public GenTL::Producer::IHandleTarget {
public:
    static constexpr uint64_t port_timeout_ms = 3000;

    producer_device_remote_port_base(producer_device_base& owner, const ipc_rpc::client_object_handle& remote_device,
                                     const GenTL::Producer::DeviceInfo& info,
                                     const std::vector<gds_ipc_interface::device_genicam_url_info>& urls);

    GenTL::Error init() { return {}; }

    GenTL::Error Read(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GenTL::Error Write(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GenTL::Expected<std::vector<std::string>> load_url_list() override;

    virtual std::expected<size_t, std::error_code> read_mem(uint64_t address, void* buffer, uint64_t length,
                                                            uint32_t flags, uint64_t timeout);
    virtual std::expected<size_t, std::error_code> write_mem(uint64_t address, const void* buffer, uint64_t length,
                                                             uint32_t flags, uint64_t timeout);
    std::expected<size_t, std::error_code> read_mem_raw(uint64_t address, void* buffer, uint64_t length,
                                                        uint32_t flags, uint64_t timeout)
    {
        return read_mem(address, buffer, length, flags, timeout);
    }
    std::expected<size_t, std::error_code> write_mem_raw(uint64_t address, const void* buffer, uint64_t length,
                                                         uint32_t flags, uint64_t timeout)
    {
        return write_mem(address, buffer, length, flags, timeout);
    }

    /// The service's stream channel of this device (one owner, write access needed).
    GenTL::Expected<ipc_rpc::client_object_handle> acquire_stream_channel();
    /// The camera's own first document before the service's repairs; empty on failure.
    std::vector<std::byte> get_remote_device_original_genicam();

    producer_device_base& owner() noexcept { return owner_; }

private:
    producer_device_base& owner_;
    const ipc_rpc::client_object_handle& remote_device_;
};

} // namespace gds_producer
