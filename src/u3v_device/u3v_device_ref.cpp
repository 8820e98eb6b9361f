// The device reference of a USB3 Vision camera: identity captured at
// creation, the refreshed device-list record, the reset and the lost state.
#include "u3v_device/u3v_device_ref.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/acquisition_registers.h"
#include "gds_service/device_property_block.h"
#include "gds_service/genicam_cache_dir.h"
#include "gds_service/genicam_description_error.h"
#include "u3v_device/genicam_file_fetch.h"
#include "u3v_device/bootstrap_registers.h"
#include "u3v_device/u3v_device_base.h"
#include "u3v_device/u3v_package_id.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace u3vdrv {

namespace {

constexpr std::string_view property_block_prefix = "u3v-device";

std::string value_or_empty(impl::u3v_device_base::expected<std::string> text)
{
    return text ? std::move(*text) : std::string();
}

std::int64_t clamp_timeout(std::uint64_t timeout)
{
    return static_cast<std::int64_t>(std::min<std::uint64_t>(timeout, std::numeric_limits<std::int64_t>::max()));
}

std::string make_display_name(const gds_ipc_interface::device_info& info, const std::string& user_defined_name)
{
    if (user_defined_name.empty())
        return fmt::format("{} {}", info.vendor_name, info.model_name);
    return fmt::format("{} {} [{}]", info.vendor_name, info.model_name, user_defined_name);
}

} // namespace

u3v_device_ref::expected<std::shared_ptr<u3v_device_ref>>
u3v_device_ref::create(std::shared_ptr<impl::u3v_device_base> device)
{
    if (!device)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    gds_ipc_interface::device_info info;
    info.id = device->display_name();
    info.model_name = device->model_name();
    info.vendor_name = device->vendor_name();
    info.tl_type = "U3V";
    info.serial_number = device->serial_number();
    info.device_version = value_or_empty(device->read_device_version());
    info.user_defined_name = value_or_empty(device->read_user_defined_name_descriptor());
    info.manufacturer_info = value_or_empty(device->read_manufacturer_info());
    info.family_name = value_or_empty(device->read_family_name());
    info.display_name = make_display_name(info, info.user_defined_name);
    info.availability = gds_ipc_interface::device_available;
    // Without its property block the camera's software features have nowhere
    // to live: no device reference then.
    auto block = gds_service::device_property_block::create(package_id, property_block_prefix);
    if (!block) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{}: failed to create the device property block: {}", info.id, block.error().message());
        return std::unexpected(block.error());
    }
    auto reference = std::make_shared<u3v_device_ref>(std::move(device), std::move(info), std::move(*block));
    GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def, "{} created.", reference->get_log_id());
    return reference;
}

u3v_device_ref::u3v_device_ref(std::shared_ptr<impl::u3v_device_base> device, gds_ipc_interface::device_info identity,
                               std::unique_ptr<gds_service::device_property_block> block)
    : device_with_software_props_base(identity.id, std::move(block)), device_(std::move(device)), info_(std::move(identity)),
      user_defined_name_(info_.user_defined_name)
{
}

std::error_code u3v_device_ref::set_actual_device_mode(gds_service::access_mode mode)
{
    using gds_service::access_mode;
    if (!device_)
        return mode == access_mode::none ? std::error_code() : make_error_code(u3vdrv_errc::device_not_open);
    if (mode == access_mode::none) {
        device_->close_channels();
        reopen_needed_ = false;
        return {};
    }
    // Open channels stay whatever the change between opened modes: opening
    // them anew under the other clients would end their accesses under way
    // (or hand one of them another request's acknowledge), lose their events
    // meanwhile and, if it failed, leave them a closed camera.
    if (device_->channels_open() && !reopen_needed_)
        return {};
    if (const std::error_code error = device_->claim([this](const u3v_event_entry& event) { forward_event(event); })) {
        reopen_needed_ = true;
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def, "{} Failed to open the camera: {}",
                        get_log_id(), error.message());
        return error;
    }
    reopen_needed_ = false;
    device_->set_control_channel_timeout(link_command_timeout_us_.load() / 1000);
    return {};
}

void u3v_device_ref::forward_event(const u3v_event_entry& event)
{
    gds_ipc_interface::device_event_entry entry;
    entry.event_id = event.event_id;
    entry.timestamp = event.timestamp;
    entry.data.assign(event.packet.begin(), event.packet.end());
    notify_device_event(std::move(entry));
}

std::error_code u3v_device_ref::set_link_command_timeout(std::int64_t microseconds)
{
    // Below a millisecond the channel's timeout would be 0 and every command
    // of every client would fail at once.
    if (microseconds < 1000)
        return std::make_error_code(std::errc::invalid_argument);
    std::lock_guard lock(mutex_);
    link_command_timeout_us_.store(microseconds);
    if (device_ && device_->channels_open())
        device_->set_control_channel_timeout(microseconds / 1000);
    return {};
}

u3v_device_ref::expected<std::size_t> u3v_device_ref::read_mem(std::uint64_t address,
                                                             std::span<std::uint8_t> destination,
                                                             mem_access_flags flags, std::int64_t timeout_ms)
{
    auto device = get_open_device();
    if (!device)
        return std::unexpected(device.error());
    return (*device)->read_mem(address, destination, flags, timeout_ms);
}

u3v_device_ref::expected<std::size_t> u3v_device_ref::write_mem(std::uint64_t address,
                                                              std::span<const std::uint8_t> data,
                                                              mem_access_flags flags, std::int64_t timeout_ms)
{
    auto device = get_open_device();
    if (!device)
        return std::unexpected(device.error());
    return (*device)->write_mem(address, data, flags, timeout_ms);
}

gds_ipc_interface::stream_channel_setup_info u3v_device_ref::get_stream_channel_setup_info(
    std::uint32_t channel) const
{
    gds_ipc_interface::stream_channel_setup_info info;
    auto device = get_open_device();
    if (!device)
        return info;
    const auto setup = (*device)->get_stream_channel_setup_info(channel);
    if (!setup)
        return info;
    info.product_id = (*device)->product_id();
    info.vendor_id = (*device)->vendor_id();
    info.serial_number = info_.serial_number;
    info.stream_interface = setup->interface_number;
    info.stream_endpoint = setup->endpoint_address;
    info.sirm_address = setup->sirm_address;
    return info;
}

u3v_device_ref::~u3v_device_ref()
{
    stop_notify_thread();
    // The event channel calls into this object: it stops before the object goes.
    if (device_ && device_->channels_open())
        device_->close_channels();
}

std::string_view u3v_device_ref::get_log_id() const
{
    return device_ ? device_->get_log_id() : std::string_view();
}

std::string u3v_device_ref::get_usb_location_name() const
{
    return device_ ? device_->get_usb_location_name() : std::string();
}

std::string u3v_device_ref::get_usb_node_path() const
{
    return device_ ? device_->get_usb_node_path() : std::string();
}

gds_ipc_interface::device_info u3v_device_ref::get_device_info() const
{
    // Without the device mutex, which a camera's open or close holds for as
    // long as the camera takes: the record is the identity read at discovery
    // and the mode as last committed. While a client has the camera open its
    // name may have changed; it is asked, as any client's access, and a read
    // that fails leaves the last name known.
    gds_ipc_interface::device_info info = info_;
    if (device_ && device_->channels_open())
        if (auto name = device_->read_user_defined_name())
            remember_user_defined_name(std::move(*name));
    {
        std::lock_guard lock(name_mutex_);
        info.user_defined_name = user_defined_name_;
    }
    info.display_name = make_display_name(info, info.user_defined_name);
    info.availability = gds_ipc_interface::device_available;
    info.access_mode = static_cast<std::uint32_t>(get_mode());
    return info;
}

void u3v_device_ref::remember_user_defined_name(std::string name) const
{
    std::lock_guard lock(name_mutex_);
    user_defined_name_ = std::move(name);
}

u3v_device_ref::expected<std::string> u3v_device_ref::get_DeviceUserID()
{
    auto device = get_open_device();
    if (!device)
        return std::unexpected(device.error());
    if (!(*device)->channels_open()) {
        std::lock_guard lock(name_mutex_);
        return user_defined_name_;
    }
    // The camera read without the lock, as any client's access.
    auto name = (*device)->read_user_defined_name();
    if (!name)
        return std::unexpected(name.error());
    remember_user_defined_name(*name);
    return name;
}

std::error_code u3v_device_ref::set_DeviceUserID(std::string_view name)
{
    // The camera keeps 64 bytes; a longer name would be cut without a word.
    if (name.size() > impl::abrm::user_defined_name_size)
        return std::make_error_code(std::errc::invalid_argument);
    auto device = get_open_device();
    if (!device)
        return device.error();
    return (*device)->write_user_defined_name(name);
}

std::optional<std::uint32_t> u3v_device_ref::get_color_matrix_hint() const
{
    auto device = get_open_device();
    if (!device)
        return 0;
    return (*device)->product_id() & 0xFFU;
}

std::error_code u3v_device_ref::reset_device(std::span<const gds_service::client_token> holders)
{
    return run_if_held_only_by_writer(holders, [this]() -> std::error_code {
        const auto device = open_device_locked();
        return device ? (*device)->reset_device() : device.error();
    });
}

u3v_device_ref::expected<std::shared_ptr<impl::u3v_device_base>> u3v_device_ref::get_open_device() const
{
    std::lock_guard lock(mutex_);
    return open_device_locked();
}

u3v_device_ref::expected<std::shared_ptr<impl::u3v_device_base>> u3v_device_ref::open_device_locked() const
{
    if (is_device_lost_locked())
        return std::unexpected(make_error_code(u3vdrv_errc::device_lost));
    if (!device_)
        return std::unexpected(make_error_code(u3vdrv_errc::device_not_open));
    return device_;
}

u3v_device_ref::expected<std::vector<std::byte>>
u3v_device_ref::fetch_Genicam_blob(u3v_device_interface& device, const impl::manifest_entry& entry,
                                   std::uint64_t index) const
{
    return fetch_Genicam_blob(device, entry, index, gds_service::service_genicam_cache());
}

u3v_device_ref::expected<std::vector<std::byte>>
u3v_device_ref::fetch_Genicam_blob(u3v_device_interface& device, const impl::manifest_entry& entry,
                                   std::uint64_t index, const gds_service::genicam_document_cache& cache) const
{
    return fetch_genicam_file(device, entry, index, info_.model_name, cache);
}

u3v_device_ref::expected<std::uint64_t> u3v_device_ref::read(std::uint64_t address, std::span<std::byte> buffer,
                                                             std::uint32_t flags, std::uint64_t timeout)
{
    auto read = read_mem(address, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()),
                         static_cast<mem_access_flags>(flags), clamp_timeout(timeout));
    if (!read)
        return std::unexpected(read.error());
    return *read;
}

u3v_device_ref::expected<std::uint64_t> u3v_device_ref::write(std::uint64_t address,
                                                              std::span<const std::byte> data, std::uint32_t flags,
                                                              std::uint64_t timeout)
{
    if (const std::error_code refused = refuse_acquisition_control(address, data.size()))
        return std::unexpected(refused);
    auto written = write_mem(address, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                             static_cast<mem_access_flags>(flags), clamp_timeout(timeout));
    if (!written)
        return std::unexpected(written.error());
    return *written;
}

std::error_code u3v_device_ref::refuse_acquisition_control(std::uint64_t address, std::uint64_t length)
{
    const gds_service::client_token* writer = gds_service::current_client_scope::get();
    if (writer == nullptr || !has_stream_channel_owner())
        return {};
    const gds_service::client_token holder = stream_channel_owner();
    if (!holder || holder == *writer)
        return {};
    const auto ranges = acquisition_control_registers();
    if (ranges && std::ranges::none_of(*ranges, [&](const auto& range) { return range.overlaps(address, length); }))
        return {};
    // The register's role as far as the check knows it: the stream
    // interface's own control, or one the description ties to the
    // acquisition (its start, stop or mode, TLParamsLocked, or a setting
    // that lock covers).
    const std::uint64_t sirm = get_stream_channel_setup_info(0).sirm_address;
    const bool stream_control =
        sirm != 0 && gds_service::register_range{sirm, stream_interface_control_bytes}.overlaps(address, length);
    GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                    "{} Refused a write at 0x{:x} by '{}': {}; '{}' holds the stream channel{}.", get_log_id(),
                    address, gds_service::token_name(*writer),
                    stream_control ? "it is the stream interface's control register (it starts and stops the "
                                     "camera's stream)"
                                   : "the register belongs to the acquisition control (its start, stop or mode, "
                                     "TLParamsLocked, or a setting locked while the camera streams)",
                    gds_service::token_name(holder),
                    ranges ? "" : " (the guarded registers' places could not be evaluated in time)");
    return std::make_error_code(std::errc::device_or_resource_busy);
}

std::optional<std::vector<gds_service::register_range>> u3v_device_ref::acquisition_control_registers()
{
    // The names come from the runtime document once it is made; the places
    // of registers the description computes may move (a selector, a base read
    // from the camera), so every place is evaluated again at each check,
    // outside the lock (it may read the camera).
    std::vector<std::string> names;
    {
        std::lock_guard lock(acquisition_registers_mutex_);
        names = acquisition_register_names_;
    }
    std::vector<gds_service::register_range> ranges;
    if (const std::uint64_t sirm = get_stream_channel_setup_info(0).sirm_address; sirm != 0)
        ranges.push_back({sirm, stream_interface_control_bytes});
    if (names.empty())
        return ranges;
    // Places found earlier could be stale by now: without the current ones
    // there is no answer.
    auto places = current_register_places(names);
    if (!places)
        return std::nullopt;
    ranges.insert(ranges.end(), places->begin(), places->end());
    return ranges;
}

void u3v_device_ref::on_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    // Under the camera sequence and the document's lock: the registers are
    // known before any check needs them.
    auto names = gds_service::acquisition_register_names(document);
    std::lock_guard lock(acquisition_registers_mutex_);
    acquisition_register_names_ = std::move(names);
}

std::uint64_t u3v_device_ref::max_read_transfer() const
{
    const auto device = get_open_device();
    return device ? (*device)->max_read_mem_length().value_or(0) : 0;
}

std::uint64_t u3v_device_ref::max_write_transfer() const
{
    const auto device = get_open_device();
    return device ? (*device)->max_write_mem_length().value_or(0) : 0;
}

genicam_fixup::fixup_option_list u3v_device_ref::get_fixup_options(const pugi::xml_document& camera_document) const
{
    genicam_fixup::fixup_option_list options;
    const pugi::xml_node balance = camera_document.find_node([](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::string_view(node.attribute("Name").value()) == "BalanceWhiteAuto";
    });
    if (balance && std::string_view(balance.child("Streamable").text().get()) == "Yes")
        options.fix_balance_ratio_streamable = true;
    return options;
}

void u3v_device_ref::add_device_specific_features(gds_service::device_document_builder& builder)
{
    camera_registers_.add_to(builder);
}

std::error_code u3v_device_ref::init_genicam_url_info_list()
{
    auto device = get_open_device();
    if (!device)
        return device.error();
    // A copy: the manifest goes when the last client closes the camera.
    const std::vector<impl::manifest_entry> entries = (*device)->get_manifest_entries();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const impl::manifest_entry& entry = entries[index];
        const auto report = [&](const std::error_code& error) {
            GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                            "Failed to read genicam file from memory address 0x{:X} for manifest entry#{}: {}",
                            entry.register_address, index, error.message());
            return error;
        };
        auto file = fetch_Genicam_blob(**device, entry, index);
        if (!file)
            return report(file.error());
        const document_header_versions versions{
            (entry.schema_and_type >> 24) & 0xFF, (entry.schema_and_type >> 16) & 0xFF,
            (entry.genicam_file_version >> 24) & 0xFF, (entry.genicam_file_version >> 16) & 0xFF,
            entry.genicam_file_version & 0xFFFF};
        if (const std::error_code error = assemble_device_document(std::move(*file), versions)) {
            // A cached copy that does not parse would fail the same way every time.
            if (error.category() == gds_service::genicam_description_category())
                remove_cached_genicam_file(entry, index, info_.model_name, gds_service::service_genicam_cache());
            return report(error);
        }
    }
    return {};
}

} // namespace u3vdrv
