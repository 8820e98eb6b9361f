// Register access to the camera through the service.
#include "gds_gentl_producer/producer_device_remote_port_base.h"

#include "gds_gentl_producer/stream_channel_holders.h"
#include "gentl_producer/ErrorTranslation.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

namespace gds_producer {

// The port's constructor calls this to build its base-class argument, so it works without a port
// object. An empty list gives an empty result, and no entry is dropped or merged.
std::vector<GenTL::Producer::URLInfo> make_url_entries(const std::vector<gds_ipc_interface::device_genicam_url_info>& list)
{
    std::vector<GenTL::Producer::URLInfo> entries;
    entries.reserve(list.size());
    for (const auto& info : list) {
        GenTL::Producer::URLInfo entry;
        entry.url = info.url;
        // The version numbers are positional: 0 and 1 are the schema, 2 to 4 the file. A record of
        // 1, 1, 2, 0, 7 becomes schema 1.1 and file 2.0.7.
        entry.schema_version_major = static_cast<int32_t>(info.version[0]);
        entry.schema_version_minor = static_cast<int32_t>(info.version[1]);
        entry.file_version_major = static_cast<int32_t>(info.version[2]);
        entry.file_version_minor = static_cast<int32_t>(info.version[3]);
        entry.file_version_subminor = static_cast<int32_t>(info.version[4]);
        // The hash travels as a byte list: only its first 20 bytes count, a short one is padded.
        std::array<uint8_t, 20> hash{};
        // The smaller of both sizes bounds the read and the write: a 32-byte list gives its first
        // 20 bytes, a 4-byte list leaves 16 zero bytes behind it, an empty one leaves all zeros.
        std::copy_n(info.sha1_hash.begin(), std::min(info.sha1_hash.size(), hash.size()), hash.begin());
        entry.sha1_hash = hash;
        entry.register_address = info.register_address;
        entry.file_size = info.file_size;
        // An empty name leaves the entry's own default in place instead of overwriting it.
        if (!info.file_name.empty())
            entry.file_name = info.file_name;
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

GenTL::Producer::PortInfo remote_port_info(const GenTL::Producer::DeviceInfo& info)
{
    GenTL::Producer::PortInfo port;
    port.vendor = info.vendor_name;
    port.model = info.model_name;
    port.tl_type = info.tl_type;
    port.version = info.version;
    port.port_name = "Device";
    port.module = GenTL::Producer::PortModule::Device;
    return port;
}

} // namespace

// The handle is kept by reference, not copied, so the object passed in must outlive this port.
producer_device_remote_port_base::producer_device_remote_port_base(
    producer_device_base& owner, const ipc_rpc::client_object_handle& remote_device,
    const GenTL::Producer::DeviceInfo& info, const std::vector<gds_ipc_interface::device_genicam_url_info>& urls)
    : PortImpl(std::string(info.id), remote_port_info(info), make_url_entries(urls)),
      owner_(owner),
      remote_device_(remote_device)
{
}

GenTL::Error producer_device_remote_port_base::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    // On entry *piSize is the buffer's capacity, on success the count delivered. A request for 64
    // bytes answered with 16 succeeds with *piSize at 16, so callers must check it; on failure it
    // keeps its old value.
    const auto read = read_mem(iAddress, pBuffer, *piSize, 0, port_timeout_ms);
    if (!read)
        return GenTL::Producer::translate_error_code(read.error());
    *piSize = *read;
    return {};
}

GenTL::Error producer_device_remote_port_base::Write(uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    // Goes through the virtual write_mem, so an override there also changes what consumers' port
    // writes do.
    const auto written = write_mem(iAddress, pBuffer, *piSize, 0, port_timeout_ms);
    if (!written) {
        // The translated code is what the caller gets in every failing case; the branches below
        // replace only the message text.
        GenTL::Error refused = GenTL::Producer::translate_error_code(written.error());
        // Tested before the busy case, so a refusal recognised here never gets the camera's busy
        // text.
        if (is_acquisition_control_refusal(written.error())) {
            // The register starts or stops an acquisition that another
            // client's stream holds: say whose, as a refused start does.
            auto holder =
                remote_device_.call_expected<gds_ipc_interface::stream_channel_holder_info>("get_stream_channel_holder");
            // The holder comes from a second call made after the refusal. If that call fails, the
            // text is built without a holder and the write's own error is still returned.
            refused.message = acquisition_control_refusal_text(
                holder ? std::optional(std::move(*holder)) : std::nullopt);
        } else if (written.error() == std::errc::device_or_resource_busy) {
            // The camera's own BUSY status (its driver's code compares equal
            // to the generic one), which no stream guard of the service sent.
            refused.message = camera_busy_text(iAddress);
        }
        return refused;
    }
    *piSize = *written;
    return {};
}

// The entries already went to the base class at construction, so this reports success with nothing
// to add.
GenTL::Expected<std::vector<std::string>> producer_device_remote_port_base::load_url_list()
{
    return std::vector<std::string>();
}

std::expected<size_t, std::error_code> producer_device_remote_port_base::read_mem(uint64_t address, void* buffer,
                                                                                  uint64_t length, uint32_t flags,
                                                                                  uint64_t timeout)
{
    // A failed call hands the service's error code on unchanged and leaves the caller's buffer
    // untouched.
    auto bytes = remote_device_.call_expected<std::vector<std::byte>>("read_mem", address, length, flags, timeout);
    if (!bytes)
        return std::unexpected(bytes.error());
    // Never past the caller's buffer, whatever the reply holds.
    const size_t copied = static_cast<size_t>(std::min<uint64_t>(bytes->size(), length));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (copied != 0)
        std::memcpy(buffer, bytes->data(), copied);
    return copied;
}

std::expected<size_t, std::error_code> producer_device_remote_port_base::write_mem(uint64_t address,
                                                                                   const void* buffer,
                                                                                   uint64_t length, uint32_t flags,
                                                                                   uint64_t timeout)
{
    const auto* first = static_cast<const std::byte*>(buffer);
    // Copies the payload into an owned byte list for the call, so the buffer must hold at least
    // length readable bytes.
    const std::vector<std::byte> data(first, first + length);
    auto written = remote_device_.call_expected<uint64_t>("write_mem", address, data, flags, timeout);
    if (!written)
        return std::unexpected(written.error());
    // The count is capped at what was sent: a reply of 12 for 8 bytes gives 8. A smaller count
    // passes through as a partial write, not as an error.
    return static_cast<size_t>(std::min<uint64_t>(*written, length));
}

GenTL::Expected<ipc_rpc::client_object_handle> producer_device_remote_port_base::acquire_stream_channel()
{
    auto handle = remote_device_.call_expected<uint64_t>("acquire_stream_channel");
    if (!handle)
        return GenTL::Producer::to_gentl_error(handle.error());
    // The reply is a bare number; adopting it yields the handle object whose release gives the
    // channel back, so it must not be dropped between the two steps.
    return remote_device_.adopt(*handle);
}

// Every call error collapses into an empty vector, so a caller cannot tell a failed call from an
// empty document.
std::vector<std::byte> producer_device_remote_port_base::get_remote_device_original_genicam()
{
    return remote_device_.call_expected<std::vector<std::byte>>("get_remote_device_original_genicam", uint64_t{0})
        .value_or(std::vector<std::byte>());
}

} // namespace gds_producer
