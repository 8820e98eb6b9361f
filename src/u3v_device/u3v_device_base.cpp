// Claim of a USB3 Vision device: the bootstrap registers, the transfer
// limits, the event channel and the manifest table; and the register
// accesses that go through the control channel.
#include "u3v_device/u3v_device_base.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/error_code_format.h"
#include "u3v_device/bootstrap_registers.h"
#include "u3v_device/control_channel_base.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/log_channel.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace u3vdrv::impl {

namespace {

namespace level = gds_helper::log::level;
// With flags 0 the control channel uses its default timeout and ignores this.
constexpr std::int64_t default_timeout = 0;

// An empty model or serial number is replaced by a placeholder, so the result keeps the form
// "model (serial)" in logs.
std::string make_display_name(const std::string& model_name, const std::string& serial_number)
{
    return fmt::format("{} ({})", model_name.empty() ? "<product_name>" : model_name,
                       serial_number.empty() ? "<serial>" : serial_number);
}

std::unexpected<std::error_code> not_open()
{
    return std::unexpected(make_error_code(u3vdrv_errc::device_not_open));
}

} // namespace

// The initializer order matters: display_name_ is built from model_name and serial_number before
// they are moved away, and log_text_ reads the finished display_name_. Members are initialized in
// declaration order, so keep display_name_ and log_text_ first in the class. Model "A" with serial
// "12" gives the log text "|A (12)|".
u3v_device_base::u3v_device_base(const u3v_device_info_descriptor& device_info, std::uint16_t vendor_id,
                                 std::uint16_t product_id, std::string vendor_name, std::string model_name,
                                 std::string serial_number)
    : display_name_(make_display_name(model_name, serial_number)),
      log_text_(fmt::format("|{}|", display_name_)),
      device_info_(device_info),
      vendor_id_(vendor_id),
      product_id_(product_id),
      vendor_name_(std::move(vendor_name)),
      model_name_(std::move(model_name)),
      serial_number_(std::move(serial_number))
{
}

// Members go in reverse declaration order, so the reference to the event channel is dropped before
// the one to the control channel, as in close_channels.
u3v_device_base::~u3v_device_base() = default;

u3v_device_base::expected<std::size_t> u3v_device_base::read_mem(std::uint64_t address,
                                                                  std::span<std::uint8_t> destination,
                                                                  mem_access_flags flags, std::int64_t timeout_ms)
{
    // The mutex is held only while the pointer is copied, not during the transfer, so a slow
    // access does not hold up others at this lock. The local reference keeps the channel alive
    // until the call returns.
    const auto channel = control_channel();
    if (!channel)
        return not_open();
    return channel->read_mem(address, destination, flags, timeout_ms);
}

u3v_device_base::expected<std::size_t> u3v_device_base::write_mem(std::uint64_t address,
                                                                   std::span<const std::uint8_t> data,
                                                                   mem_access_flags flags, std::int64_t timeout_ms)
{
    const auto channel = control_channel();
    if (!channel)
        return not_open();
    return channel->write_mem(address, data, flags, timeout_ms);
}

std::error_code u3v_device_base::claim(event_callback callback)
{
    // A second claim would claim the interfaces the running channels hold
    // (which succeeds on the same handle) and then lose them when those
    // channels are dropped.
    close_channels();
    auto channel = create_u3v_control_channel_();
    if (!channel) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} Failed to claim U3V control interface.", log_text_);
        return channel.error();
    }
    // The channel must be in place before the registers are read, because read_register goes
    // through read_mem, which fetches it with control_channel().
    set_control_channel(std::move(*channel));
    if (const std::error_code failed = read_registers_internal(callback)) {
        // channels_open_ is still false on this path, so close_channels would return at once; the
        // cleanup has to be done here.
        event_channel_.reset();
        set_control_channel(nullptr);
        return failed;
    }
    return {};
}

void u3v_device_base::close_channels()
{
    // Makes repeated calls harmless, and lets claim call this on a device that was not open. The
    // flag is set only at the end of a successful claim.
    if (!channels_open_)
        return;
    event_channel_.reset();
    set_control_channel(nullptr);
    {
        std::lock_guard lock(manifest_mutex_);
        manifest_entries_.clear();
    }
    channels_open_ = false;
}

std::shared_ptr<control_channel_base> u3v_device_base::control_channel() const
{
    std::lock_guard lock(control_channel_mutex_);
    return control_channel_;
}

// Passing nullptr withdraws the channel: later accesses then fail with device_not_open, while
// running ones go on with the reference they took.
void u3v_device_base::set_control_channel(std::shared_ptr<control_channel_base> channel)
{
    {
        std::lock_guard lock(control_channel_mutex_);
        // After the swap the parameter owns the previous channel, so its reference is dropped when
        // the function returns. If that were done under the mutex, register accesses would have to
        // wait for the channel's destructor.
        control_channel_.swap(channel);
    }
    // The old channel goes here, outside the lock: an access still running on
    // it holds its own reference and finishes first.
}

// Reads sizeof(T) bytes and decodes them as little-endian, whatever the host's byte order: the
// bytes 01 02 00 00 give 0x0201, which is 513. The name is used only for the log message.
template <typename T>
u3v_device_base::expected<T> u3v_device_base::read_register(std::uint64_t address, std::string_view name)
{
    std::array<std::uint8_t, sizeof(T)> bytes{};
    const auto read = read_mem(address, bytes, mem_access_flags::none, default_timeout);
    if (!read) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} Failed to read {}. Err: {}", log_text_, name, read.error());
        return std::unexpected(read.error());
    }
    return load_le<T>(bytes, 0);
}

// Walks the registers in the order of their dependencies: the SBRM address comes first, since the
// transfer limits, the U3VCP capabilities and the EIRM and SIRM locations are read at offsets from
// it. The first error ends the walk and is returned to claim, which drops the channels.
std::error_code u3v_device_base::read_registers_internal(const event_callback& callback)
{
    // The version string serves the log alone, so the descriptor request is skipped when info
    // logging is off, and a failed request does not stop the claim.
    if (gds_helper::log::get_logger_if_enabled(level::info, log_channel) != nullptr) {
        if (const auto version = read_descriptor_string(device_info_.iDeviceVersion))
            GDS_LOG(level::info, log_channel, "{} Device Version = '{}'.", log_text_, *version);
        else
            GDS_LOG(level::info, log_channel, "{}.", log_text_);
    }

    std::uint64_t capability = 0;
    if (const std::error_code failed = read_capabilities(capability))
        return failed;
    // Without an SBRM there is no base address for the registers read below, so the claim ends
    // here.
    if (!bit_set(capability, device_capability_bit::sbrm_supported)) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} SBRM_Supported == false is currently not supported.", log_text_);
        return std::make_error_code(std::errc::operation_not_supported);
    }
    const auto sbrm = read_register<std::uint64_t>(abrm::sbrm_address, "SBRM_Address");
    if (!sbrm)
        return sbrm.error();
    sbrm_address_ = *sbrm;
    // Done early so that the control channel has the device's own limits before the longer read of
    // the manifest table goes through it.
    if (const std::error_code failed = read_transfer_limits())
        return failed;

    const auto manifest = read_register<std::uint64_t>(abrm::manifest_table_address, "Manifest_Table_Address");
    if (!manifest)
        return manifest.error();
    manifest_table_address_ = *manifest;

    const auto u3vcp = read_register<std::uint64_t>(sbrm_address_ + sbrm::u3vcp_capability, "U3VCP_Capability_Register");
    if (!u3vcp)
        return u3vcp.error();
    const bool sirm_available = bit_set(*u3vcp, u3vcp_capability_bit::sirm_available);
    const bool eirm_available = bit_set(*u3vcp, u3vcp_capability_bit::eirm_available);
    GDS_LOG(level::info, log_channel, "{} U3VCP_Capability_Register contents: 0b{:b}.", log_text_, *u3vcp);
    GDS_LOG(level::info, log_channel, "{}    SIRM_Available = {}.", log_text_, sirm_available);
    GDS_LOG(level::info, log_channel, "{}    EIRM_Available = {}.", log_text_, eirm_available);
    GDS_LOG(level::trace, log_channel, "{}    IIDC2_Available = {}.", log_text_,
            bit_set(*u3vcp, u3vcp_capability_bit::iidc2_available));

    // A device without an EIRM is claimed without an event channel. If it reports one, a failure
    // to start the channel fails the whole claim.
    if (eirm_available) {
        if (const std::error_code failed = start_event_channel(sbrm_address_, callback))
            return failed;
    }
    if (sirm_available) {
        const auto sirm = read_register<std::uint64_t>(sbrm_address_ + sbrm::sirm_address, "SIRM_Address");
        if (!sirm)
            return sirm.error();
        // Base and length together locate the registers of each stream channel;
        // get_stream_channel_setup_info computes the addresses from them.
        sirm_address_ = *sirm;
        const auto sirm_length = read_register<std::uint32_t>(sbrm_address_ + sbrm::sirm_length, "SIRM_Length");
        if (!sirm_length)
            return sirm_length.error();
        sirm_length_ = *sirm_length;
    }
    // The event channel may already be running at this point, so it is dropped before the error
    // goes up. The second reset in claim then finds nothing to do.
    if (const std::error_code failed = read_manifest_table()) {
        event_channel_.reset();
        return failed;
    }
    // Set last, once every step has succeeded: channels_open() does not report a half-finished
    // claim, and close_channels relies on the flag to know that there is something to close.
    channels_open_ = true;
    return {};
}

// Hands the raw register value back for the caller's SBRM check and, as a side effect, records
// whether the user defined name may be accessed.
std::error_code u3v_device_base::read_capabilities(std::uint64_t& capability)
{
    const auto read = read_register<std::uint64_t>(abrm::device_capability, "Device_Capability");
    if (!read)
        return read.error();
    capability = *read;
    namespace bit = device_capability_bit;
    GDS_LOG(level::info, log_channel, "{} Device capability register = 0b{:b}.", log_text_, capability);
    GDS_LOG(level::trace, log_channel, "{}    User_Name_Available = {}.", log_text_,
            bit_set(capability, bit::user_name_available));
    GDS_LOG(level::trace, log_channel, "{}    Access_Privilege_Available = {}.", log_text_,
            bit_set(capability, bit::access_privilege_available));
    GDS_LOG(level::trace, log_channel, "{}    Message_Channel_Supported = {}.", log_text_,
            bit_set(capability, bit::message_channel_supported));
    GDS_LOG(level::trace, log_channel, "{}    Timestamp_Supported = {}.", log_text_,
            bit_set(capability, bit::timestamp_supported));
    // The encoding is a four-bit field, hence the shift and the mask with 0xF, where the other
    // entries test a single bit.
    GDS_LOG(level::trace, log_channel, "{}    String_Encoding = {:02}.", log_text_,
            (capability >> bit::string_encoding_shift) & 0xF);
    GDS_LOG(level::trace, log_channel, "{}    Family_Register_Available = {}.", log_text_,
            bit_set(capability, bit::family_register_available));
    GDS_LOG(level::trace, log_channel, "{}    SBRM_Supported = {}.", log_text_,
            bit_set(capability, bit::sbrm_supported));
    GDS_LOG(level::trace, log_channel, "{}    Endianess_Registers_Supported = {}.", log_text_,
            bit_set(capability, bit::endianess_registers_supported));
    GDS_LOG(level::trace, log_channel, "{}    Written_Length_Field_Supported = {}.", log_text_,
            bit_set(capability, bit::written_length_field_supported));
    // read_user_defined_name and write_user_defined_name refuse to work unless this bit was set at
    // claim.
    user_defined_name_available_ = bit_set(capability, bit::user_name_available);
    return {};
}

// Needs sbrm_address_ to be set already: the two lengths lie at offsets from it, while the
// response time is read at a fixed ABRM address. All three values are read before any is applied,
// so a failed read leaves the channel's limits as they were.
std::error_code u3v_device_base::read_transfer_limits()
{
    const auto command_length = read_register<std::uint32_t>(sbrm_address_ + sbrm::maximum_command_transfer_length,
                                                             "Maximum_Command_Transfer_Length");
    if (!command_length)
        return command_length.error();
    const auto ack_length = read_register<std::uint32_t>(sbrm_address_ + sbrm::maximum_acknowledge_transfer_length,
                                                         "Maximum_Acknowledge_Transfer_Length");
    if (!ack_length)
        return ack_length.error();
    const auto response_time =
        read_register<std::uint32_t>(abrm::maximum_device_response_time, "Maximum_Device_Response_Time");
    if (!response_time)
        return response_time.error();
    GDS_LOG(level::trace, log_channel,
            "{} Maximum_Command_Transfer_Length={}, Maximum_Acknowledge_Transfer_Length={}, "
            "Maximum_Device_Response_Time = {}.",
            log_text_, *command_length, *ack_length, *response_time);
    // The reads above each took and released their own reference, so the channel is fetched again
    // here and may be gone by now.
    const auto channel = control_channel();
    if (!channel)
        return make_error_code(u3vdrv_errc::device_not_open);
    return channel->set_transfer_limits(*command_length, *ack_length, *response_time);
}

// Stores the EIRM location, then creates and starts the channel. eirm_address_ is also what
// fire_test_event writes to later.
std::error_code u3v_device_base::start_event_channel(std::uint64_t sbrm, const event_callback& callback)
{
    const auto eirm = read_register<std::uint64_t>(sbrm + sbrm::eirm_address, "EIRM_Address");
    if (!eirm)
        return eirm.error();
    eirm_address_ = *eirm;
    const auto eirm_length = read_register<std::uint32_t>(sbrm + sbrm::eirm_length, "EIRM_Length");
    if (!eirm_length)
        return eirm_length.error();
    eirm_length_ = *eirm_length;

    auto channel = create_event_channel_(callback);
    if (!channel) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} Failed to open U3V event interface.", log_text_);
        return channel.error();
    }
    // Started through the local pointer: if this fails, event_channel_ is left untouched and the
    // new channel's local reference is dropped on return.
    if (const std::error_code failed = (*channel)->start(event_transfer_count)) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} Failed to start U3V event channel. Err: {}.", log_text_,
                        failed);
        return failed;
    }
    event_channel_ = std::move(*channel);
    return {};
}

// Reads the entry count, then the whole table in a single access, and parses it into a local list.
// manifest_entries_ is replaced only at the end, so a failure on the way leaves it unchanged.
std::error_code u3v_device_base::read_manifest_table()
{
    const auto count = read_register<std::uint64_t>(manifest_table_address_, "manifest_table_entry_count");
    if (!count)
        return count.error();
    GDS_LOG(level::trace, log_channel, "{} Manifest table entries: {}", log_text_, *count);
    // The count comes from the device and sizes the allocation below, so it is bounded first; this
    // also keeps the multiplication small. An empty table is an error too and fails the claim.
    if (*count == 0 || *count > manifest_entry::max_entry_count)
        return make_error_code(u3vdrv_errc::wrong_config);

    std::vector<std::uint8_t> table(static_cast<std::size_t>(*count) * manifest_entry::size);
    const auto read = read_mem(manifest_table_address_ + manifest_entry::entries_offset, table, mem_access_flags::none,
                               default_timeout);
    if (!read) {
        GDS_LOG_LIMITED(level::error, log_channel, "{} Failed to read manifest_table_entries. Err: {}", log_text_,
                        read.error());
        return read.error();
    }
    std::vector<manifest_entry> entries;
    entries.reserve(table.size() / manifest_entry::size);
    // The table's size is an exact multiple of the entry size, so first() has a full entry at each
    // offset: three entries are parsed at 0, size and 2 * size.
    for (std::size_t offset = 0; offset < table.size(); offset += manifest_entry::size) {
        const auto entry = manifest_entry::parse(std::span<const std::uint8_t>(table).subspan(offset).first<manifest_entry::size>());
        // Only the first four bytes of the SHA-1 hash are logged, as a short mark to tell files
        // apart.
        GDS_LOG(level::info, log_channel,
                "{}    MFT genicam_file_version={:#x}, schema/type={:#x}, type={}, addr=0x{:x}, size={}, "
                "hash (uint32_t)=0x{:x}.",
                log_text_, entry.genicam_file_version, entry.schema_and_type, entry.file_format(),
                entry.register_address, entry.file_size, load_le<std::uint32_t>(entry.sha1_hash, 0));
        entries.push_back(entry);
    }
    // Locked only for the replacement, not for the device reads. get_manifest_entries copies under
    // the same mutex, so a reader gets either the old list or the complete new one.
    std::lock_guard lock(manifest_mutex_);
    manifest_entries_ = std::move(entries);
    return {};
}

u3v_device_base::expected<std::string> u3v_device_base::read_user_defined_name()
{
    if (!user_defined_name_available_)
        return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    std::array<std::uint8_t, abrm::user_defined_name_size> bytes{};
    const auto read = read_mem(abrm::user_defined_name, bytes, mem_access_flags::none, default_timeout);
    if (!read)
        return std::unexpected(read.error());
    // The name ends at the first zero byte. When the field is full and has none, find returns
    // end() and the whole field becomes the name.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

// Writes the whole field, not just the name, so that the zeros wipe out a longer earlier name:
// "left" written over "camera_1" reads back as "left", not as "leftra_1".
std::error_code u3v_device_base::write_user_defined_name(std::string_view name)
{
    if (!user_defined_name_available_)
        return std::make_error_code(std::errc::operation_not_supported);
    std::array<std::uint8_t, abrm::user_defined_name_size> bytes{};
    // A name longer than the field is cut at its end without an error; the min keeps the copy
    // inside the array.
    std::memcpy(bytes.data(), name.data(), std::min(name.size(), bytes.size()));
    const auto written = write_mem(abrm::user_defined_name, bytes, mem_access_flags::none, default_timeout);
    return written ? std::error_code() : written.error();
}

// In USB descriptors a string index of 0 means that the device has no such string, so it is
// answered here without a request to the device.
u3v_device_base::expected<std::string> u3v_device_base::read_descriptor_string(std::uint8_t index)
{
    if (index == 0)
        return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
    return get_string_descriptor(index);
}

u3v_device_base::expected<std::string> u3v_device_base::read_family_name()
{
    return read_descriptor_string(device_info_.iFamilyName);
}

u3v_device_base::expected<std::string> u3v_device_base::read_device_version()
{
    return read_descriptor_string(device_info_.iDeviceVersion);
}

u3v_device_base::expected<std::string> u3v_device_base::read_manufacturer_info()
{
    return read_descriptor_string(device_info_.iManufacturerInfo);
}

// Takes the name from the USB string descriptor through the transport. read_user_defined_name
// reads the register instead, which needs a claimed device and the capability bit.
u3v_device_base::expected<std::string> u3v_device_base::read_user_defined_name_descriptor()
{
    return read_descriptor_string(device_info_.iUserDefinedName);
}

u3v_device_base::expected<std::string> u3v_device_base::read_device_guid()
{
    return read_descriptor_string(device_info_.iDeviceGUID);
}

// Returns nothing when the transport knows no interface for this stream channel. The address
// depends on the SIRM values read by claim, so call it after a successful claim.
std::optional<stream_channel_setup_info> u3v_device_base::get_stream_channel_setup_info(std::uint32_t stream_channel) const
{
    auto info = get_stream_interface_info(stream_channel);
    if (!info)
        return std::nullopt;
    // The SIRM blocks lie one after another: with a base of 0x1000 and a length of 0x40, channel 2
    // is at 0x1080. The index is widened first so that the product is computed in 64 bits.
    return stream_channel_setup_info{info->interface_number, info->endpoint_address,
                                     sirm_address_ + std::uint64_t{stream_channel} * sirm_length_, std::move(info->text)};
}

// Applies to the current channel only. The value is not kept in this class, so a call on an
// unclaimed device has no effect, and a later claim does not apply it to its new channel.
void u3v_device_base::set_control_channel_timeout(std::int64_t timeout_ms)
{
    if (const auto channel = control_channel())
        channel->set_default_timeout_ms(timeout_ms);
}

std::int64_t u3v_device_base::control_channel_timeout() const
{
    const auto channel = control_channel();
    // 0 stands for "no channel" here.
    return channel ? channel->default_timeout_ms() : 0;
}

// Reports not_connected on an unclaimed device, unlike read_mem and write_mem, which return
// device_not_open. A caller that compares error codes has to expect both; max_read_mem_length does
// the same.
u3v_device_base::expected<std::uint64_t> u3v_device_base::max_write_mem_length() const
{
    const auto channel = control_channel();
    if (!channel)
        return std::unexpected(std::make_error_code(std::errc::not_connected));
    return channel->max_write_payload();
}

u3v_device_base::expected<std::uint64_t> u3v_device_base::max_read_mem_length() const
{
    const auto channel = control_channel();
    if (!channel)
        return std::unexpected(std::make_error_code(std::errc::not_connected));
    return channel->max_read_payload();
}

// Writes a 32-bit 1, spelled out as little-endian bytes, to the test control register. It relies
// on the EIRM address that start_event_channel stored during claim; on an unclaimed device
// write_mem returns device_not_open.
std::error_code u3v_device_base::fire_test_event()
{
    constexpr std::array<std::uint8_t, 4> one{1, 0, 0, 0};
    const auto written = write_mem(eirm_address_ + eirm::event_test_control, one, mem_access_flags::none, default_timeout);
    return written ? std::error_code() : written.error();
}

} // namespace u3vdrv::impl
