// Served documents, the software-register overlay, the runtime document and
// the software properties' write pass.
#include "gds_service/device_with_software_props_base.h"

#include "gds_helper/camera_transfer_gate.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/recursive_timed_mutex.h"
#include "gds_helper/sha1.h"
#include "gds_service/device_property_block.h"
#include "gds_service/property_block_holds.h"
#include "gds_service/device_settings.h"
#include "gds_service/genicam_description_error.h"
#include "gds_service/operation_not_supported.h"
#include "genicam_fixup/fix_remote_issues.h"
#include "genicam_gen/camera_port.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/impl/description_form.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/register_place.h"
#include "ipc_rpc/current_caller.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <shared_mutex>

namespace gds_service {

namespace {

constexpr std::uint32_t bypass_cache = 0x200;

// Cameras that declare schema 1.0.1 write what schema 1.1 describes; the
// parser and clients accept them once the minor version says so.
void repair_schema_version(pugi::xml_document& document)
{
    pugi::xml_node root = document.document_element();
    if (std::string_view(root.name()) != "RegisterDescription")
        return;
    if (root.attribute("SchemaMajorVersion").as_int(0) == 1 && root.attribute("SchemaMinorVersion").as_int(0) == 0 &&
        root.attribute("SchemaSubMinorVersion").as_int(0) == 1)
        root.attribute("SchemaMinorVersion").set_value("1");
}

/// A client's access of the camera's own registers, one transfer's worth at
/// a time, so that the gate it holds for each piece lets a sequence in
/// between. Ends at the first failure, or early when the camera moved fewer
/// bytes than asked. An access that would run past the end of the address
/// space goes whole, for the camera layer to refuse.
template <class Bytes, class Access>
std::expected<std::uint64_t, std::error_code> in_transfers(std::uint64_t address, Bytes bytes,
                                                           std::uint64_t transfer, Access access)
{
    const std::uint64_t size = bytes.size();
    if (transfer == 0 || size > std::numeric_limits<std::uint64_t>::max() - address)
        transfer = std::max<std::uint64_t>(size, 1);
    std::uint64_t done = 0;
    do {
        const auto length = static_cast<std::size_t>(std::min(transfer, size - done));
        const auto moved = access(address + done, bytes.subspan(static_cast<std::size_t>(done), length));
        if (!moved)
            return std::unexpected(moved.error());
        done += std::min<std::uint64_t>(*moved, length);
        if (*moved < length)
            break;
    } while (done < size);
    return done;
}

} // namespace

template <class Bytes, class Access>
device_with_software_props_base::expected<std::uint64_t> device_with_software_props_base::in_camera_transfers(
    std::uint64_t address, Bytes bytes, std::uint64_t transfer, Access access)
{
    // Where the camera's channel enters the gate under each transfer's turn,
    // a sequence waits for the transfers under way only, not for accesses
    // still waiting for their turn.
    if (transfers_enter_the_gate()) {
        const gds_helper::camera_transfer_gate named(camera_sequence_gate_);
        return in_transfers(address, bytes, transfer, access);
    }
    return in_transfers(address, bytes, transfer, [&](std::uint64_t at, Bytes piece) {
        const std::shared_lock camera(camera_sequence_gate_);
        return access(at, piece);
    });
}

template <class Access>
device_with_software_props_base::expected<std::uint64_t> device_with_software_props_base::in_software_register(
    register_kind kind, bool writes, Access access)
{
    // A feature's function may reach the camera or the automatics: it runs as
    // a sequence. So does any access on a thread already inside one, which
    // holds the software values alone already.
    if (kind != register_kind::software_memory ||
        camera_sequence_owner_.load() == std::this_thread::get_id()) {
        auto sequence = lock_camera_sequences();
        return access();
    }
    // Only the register's variable: readers share, a write waits for the
    // readers and sequences before it and lands whole between sequences.
    if (writes) {
        const std::lock_guard values(software_values_);
        return access();
    }
    const std::shared_lock values(software_values_);
    return access();
}

/// The runtime document's camera port: every access goes through the overlay.
class device_with_software_props_base::port_rebind final : public GenICam::IDevicePort {
public:
    explicit port_rebind(device_with_software_props_base& device) : device_(device) {}

    GenICam::expected<std::size_t> read(std::uint64_t address, std::span<std::byte> destination,
                                        std::uint32_t flags) override
    {
        auto read = device_.read_mem_internal(address, destination, flags, 0);
        if (!read)
            return std::unexpected(read.error());
        return static_cast<std::size_t>(*read);
    }

    std::error_code write(std::uint64_t address, std::span<const std::byte> source, std::uint32_t flags) override
    {
        auto written = device_.write_mem_internal(address, source, flags, 0);
        return written ? std::error_code() : written.error();
    }

private:
    device_with_software_props_base& device_;
};

struct device_with_software_props_base::runtime_document {
    // Reentrant: a software register reached through the document's own port
    // may use the document again. Timed: the acquisition guard waits for it
    // only so long.
    gds_helper::recursive_timed_mutex access;
    std::unique_ptr<GenICam::IGenICamDoc> document;
    GenICam::IInteger* payload_size = nullptr;
};

std::shared_ptr<const device_with_software_props_base::document_list>
device_with_software_props_base::published_documents() const
{
    std::lock_guard lock(published_mutex_);
    return documents_;
}

std::shared_ptr<device_with_software_props_base::runtime_document>
device_with_software_props_base::published_runtime() const
{
    std::lock_guard lock(published_mutex_);
    return runtime_;
}

void device_with_software_props_base::publish_documents(std::shared_ptr<const document_list> documents)
{
    std::lock_guard lock(published_mutex_);
    documents_ = std::move(documents);
}

void device_with_software_props_base::publish_runtime(std::shared_ptr<runtime_document> runtime)
{
    // The old document (the last reference, at the end) goes outside the lock.
    std::lock_guard lock(published_mutex_);
    runtime_.swap(runtime);
}

device_with_software_props_base::device_with_software_props_base(
    std::string_view name, std::unique_ptr<device_property_block> block,
    const software_prop::software_prop_factories& factories)
    : device_ref_base(name, std::move(block)), factories_(factories),
      port_(std::make_unique<port_rebind>(*this)),
      staged_serializer_(std::make_unique<soft_prop_serialization::serializer_object>()),
      serializer_(std::make_unique<soft_prop_serialization::serializer_object>()),
      notify_([this] { write_auto_values_pass(); })
{
    if (auto* properties = property_block())
        properties->field(&device_property_fields::show_debug_overlay)
            .store(device_setting_is_set("show_debug_overlay") ? 1 : 0);
    disable_UserSet_extensions_ = device_setting_is_set("disable_UserSet_extensions");
}

device_with_software_props_base::~device_with_software_props_base()
{
    notify_.stop();
    // The runtime document refers to the port; it goes first.
    publish_runtime(nullptr);
}

void device_with_software_props_base::stop_notify_thread()
{
    notify_.stop();
}

void device_with_software_props_base::notify_device_opened()
{
    on_device_opened();
    notify_.start("thread_notify_func");
}

void device_with_software_props_base::notify_device_closed()
{
    // The last client's leaving can run where the service takes new clients:
    // it never waits for a pass under way (which may wait for a camera that
    // does not answer). That pass ends on its own; one asked for and not
    // yet begun runs at the next open; the thread stops with this object.
    notify_.pause();
    on_device_closed();
}

void device_with_software_props_base::request_write_auto_values()
{
    notify_.request();
}

void device_with_software_props_base::write_auto_values_pass()
{
    // What the clients that hold the camera posted; afterwards, the values
    // the pass wrote to each of them.
    if (auto* holds = block_holds())
        holds->sync();
    {
        // The properties write through the runtime document, which serialises
        // nothing itself. The locks are taken in the one order every path
        // uses: camera sequences (a client's register access holds it while
        // it reaches the runtime document), then the runtime document, then
        // the property list (as the initialisation pass takes them).
        auto sequence = lock_camera_sequences();
        auto runtime = published_runtime();
        std::unique_lock<gds_helper::recursive_timed_mutex> access;
        if (runtime)
            access = std::unique_lock(runtime->access);
        std::lock_guard lock(properties_mutex_);
        for (auto* property : properties_)
            property->write_auto_values();
    }
    if (auto* holds = block_holds())
        holds->sync();
    on_auto_values_written();
}

std::size_t device_with_software_props_base::software_property_count() const
{
    std::lock_guard lock(properties_mutex_);
    return properties_.size();
}

device_with_software_props_base::expected<std::string> device_with_software_props_base::get_DeviceUserID()
{
    return std::unexpected(not_supported());
}

std::error_code device_with_software_props_base::set_DeviceUserID(std::string_view)
{
    return not_supported();
}

genicam_fixup::fixup_option_list device_with_software_props_base::get_fixup_options(const pugi::xml_document&) const
{
    return {};
}

std::error_code device_with_software_props_base::init_genicam_url_info_list_internal()
{
    if (published_documents())
        return {};
    std::lock_guard lock(document_mutex_);
    if (published_documents())
        return {};
    const std::uint64_t base_before = next_document_base_;
    std::error_code error = init_genicam_url_info_list();
    if (error || staged_documents_.empty()) {
        // A load that stopped part-way leaves nothing: no served document, no
        // window taken, no property; the next request loads again.
        staged_documents_.clear();
        staged_slots_ = {};
        staged_serializer_ = std::make_unique<soft_prop_serialization::serializer_object>();
        next_document_base_ = base_before;
        if (!error)
            publish_documents(std::make_shared<const document_list>());
        return error;
    }
    {
        std::lock_guard properties_lock(properties_mutex_);
        serializer_ = std::move(staged_serializer_);
        slots_ = std::move(staged_slots_);
        properties_.clear();
        for (auto& slot : slots_)
            if (slot)
                properties_.push_back(slot.get());
    }
    staged_slots_ = {};
    staged_serializer_ = std::make_unique<soft_prop_serialization::serializer_object>();
    auto documents = std::make_shared<const document_list>(std::move(staged_documents_));
    staged_documents_.clear();
    publish_documents(documents);
    publish_runtime(make_runtime_document(documents->front()));
    return {};
}

std::shared_ptr<device_with_software_props_base::runtime_document>
device_with_software_props_base::make_runtime_document(const device_document& first)
{
    auto runtime = std::make_shared<runtime_document>();
    runtime->document = GenICam::create_genicam_doc(first.registry.xml_text(), 0);
    if (!runtime->document) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} Failed to parse GenICam document.",
                        get_log_id());
        return nullptr;
    }
    // Clients reach the software registers from the moment the documents are
    // published, while the properties take their start values here (a saved
    // set may be loaded into them) and read the camera: one sequence, so
    // that no client's access of a value lands in the middle.
    auto sequence = lock_camera_sequences();
    std::lock_guard access(runtime->access);
    auto* port = dynamic_cast<GenICam::IPort*>(
        runtime->document->find_node(first.port_name, GenICam::interface_kind::IPort));
    if (port == nullptr) {
        // Nothing to bind the document to: it could only give wrong answers.
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} The GenICam document has no port \"{}\".", get_log_id(), first.port_name);
        return nullptr;
    }
    if (const std::error_code error = port->bind(port_.get(), 0)) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} Failed to bind port \"{}\": {}",
                        get_log_id(), first.port_name, error.message());
        return nullptr;
    }
    runtime->payload_size = dynamic_cast<GenICam::IInteger*>(
        runtime->document->find_node("PayloadSize", GenICam::interface_kind::IInteger));
    {
        std::lock_guard properties_lock(properties_mutex_);
        for (auto* property : properties_)
            property->init_from_runtime_genicam_document(*runtime->document);
    }
    on_runtime_genicam_document(*runtime->document);
    return runtime;
}

bool device_with_software_props_base::with_runtime_document(const std::function<void(GenICam::IGenICamDoc&)>& use)
{
    auto runtime = published_runtime();
    if (!runtime)
        return false;
    std::lock_guard access(runtime->access);
    use(*runtime->document);
    return true;
}

device_with_software_props_base::camera_sequence_lock::camera_sequence_lock(device_with_software_props_base& device)
    : device_(device)
{
    // Only this thread ever stores its own id, so reading it here cannot race
    // with a change that matters.
    if (device_.camera_sequence_owner_.load() == std::this_thread::get_id()) {
        ++device_.camera_sequence_depth_;
        return;
    }
    device_.camera_sequence_gate_.lock();
    // Then the software values, which their own accessors hold only for a
    // memory access: the sequence reads them unchanged throughout.
    device_.software_values_.lock();
    device_.camera_sequence_owner_.store(std::this_thread::get_id());
    device_.camera_sequence_depth_ = 1;
}

device_with_software_props_base::camera_sequence_lock::~camera_sequence_lock()
{
    if (--device_.camera_sequence_depth_ != 0)
        return;
    device_.camera_sequence_owner_.store(std::thread::id());
    device_.software_values_.unlock();
    device_.camera_sequence_gate_.unlock();
}

device_with_software_props_base::camera_sequence_lock device_with_software_props_base::lock_camera_sequences()
{
    return camera_sequence_lock(*this);
}

device_with_software_props_base::register_kind
device_with_software_props_base::kind_of_register(std::uint64_t address) const
{
    return route_of(address, 0).kind;
}

device_with_software_props_base::register_route
device_with_software_props_base::route_of(std::uint64_t address, std::uint64_t length) const
{
    // The first document whose registers hold the address serves it (as the
    // overlay dispatches); the text's range is the registry's last and
    // overlaps no other.
    if (auto documents = published_documents())
        for (const auto& document : *documents) {
            const auto* range = document.registry.find_entry(address);
            if (range == nullptr)
                continue;
            if (range == &document.registry.entries().back())
                return {register_kind::served_text, {}};
            if (!range->entry)
                return {register_kind::software_sequence, {}};
            // An access running past the window's end is the overlay's to refuse whole.
            const std::uint64_t offset = address - range->address;
            if (length <= range->length - offset)
                if (auto window = range->entry->camera_window_address(offset, length))
                    return {register_kind::camera_window, std::move(*window)};
            if (range->entry->reaches_only_memory())
                return {register_kind::software_memory, {}};
            return {register_kind::software_sequence, {}};
        }
    return {register_kind::camera, address};
}

std::optional<std::vector<register_range>> device_with_software_props_base::current_register_places(
    std::span<const std::string> names)
{
    const auto runtime = published_runtime();
    if (!runtime)
        return std::nullopt;
    // The callers sit inside a client's camera transfer (the sequences' gate
    // shared), where a thread holding the document may wait for that gate:
    // the wait is bounded, and the caller takes its end as no answer.
    const std::unique_lock access(runtime->access, register_places_wait);
    if (!access)
        return std::nullopt;
    return register_places(*runtime->document, names);
}

std::vector<register_range> device_with_software_props_base::register_places(GenICam::IGenICamDoc& document,
                                                                             std::span<const std::string> names)
{
    std::vector<register_range> places;
    for (const std::string& name : names) {
        GenICam::INode* node = document.find_node(name);
        if (node == nullptr)
            continue;
        // From the camera's values now: a register the description lets us
        // cache may have been changed by another client since it was read.
        const auto place = GenICam::get_register_place(*node, bypass_cache);
        if (place && place->length != 0)
            places.push_back({static_cast<std::uint64_t>(place->address), place->length});
    }
    return places;
}

device_with_software_props_base::expected<std::uint64_t> device_with_software_props_base::get_payload_size()
{
    if (const std::error_code error = init_genicam_url_info_list_internal())
        return std::unexpected(error);
    auto runtime = published_runtime();
    if (!runtime) {
        // Documents exist but none could be parsed: say so rather than let a
        // stream size its buffers by 0.
        if (!published_documents()->empty())
            return std::unexpected(std::error_code(static_cast<int>(GenICam::errors::invalid_document),
                                                   GenICam::genicam_category()));
        return 0;
    }
    std::lock_guard access(runtime->access);
    if (runtime->payload_size == nullptr)
        return 0;
    auto value = runtime->payload_size->get_val(bypass_cache);
    if (!value)
        return std::unexpected(value.error());
    return static_cast<std::uint64_t>(*value);
}

device_with_software_props_base::expected<std::uint64_t> device_with_software_props_base::read_mem_internal(
    std::uint64_t address, std::span<std::byte> buffer, std::uint32_t flags, std::uint64_t timeout)
{
    if (auto documents = published_documents())
        for (const auto& document : *documents)
            if (auto result = document.registry.try_read(address, buffer))
                return *result;
    return read(address, buffer, flags, timeout);
}

device_with_software_props_base::expected<std::uint64_t> device_with_software_props_base::write_mem_internal(
    std::uint64_t address, std::span<const std::byte> data, std::uint32_t flags, std::uint64_t timeout)
{
    if (auto documents = published_documents())
        for (const auto& document : *documents)
            if (auto result = document.registry.try_write(address, data))
                return *result;
    return write(address, data, flags, timeout);
}

device_with_software_props_base::expected<std::vector<std::byte>> device_with_software_props_base::read_mem(
    std::uint64_t address, std::uint64_t length, std::uint32_t flags, std::uint64_t timeout)
{
    if (const std::error_code error = init_genicam_url_info_list_internal())
        return std::unexpected(error);
    // The buffer is the client's to size: a large one is charged to its user
    // before it is made, as the result it becomes will be.
    ipc_rpc::call_charge charge;
    if (length > uncharged_read_bytes) {
        auto charged = ipc_rpc::charge_current_call(length);
        if (!charged)
            return std::unexpected(charged.error());
        charge = std::move(*charged);
    }
    std::vector<std::byte> buffer(static_cast<std::size_t>(length));
    const auto read = [&]() -> expected<std::uint64_t> {
        const auto served = [&] { return read_mem_internal(address, buffer, flags, timeout); };
        const register_route route = route_of(address, length);
        switch (route.kind) {
        case register_kind::camera:
        case register_kind::camera_window:
            if (!route.camera_address)
                return std::unexpected(route.camera_address.error());
            return in_camera_transfers(*route.camera_address, std::span<std::byte>(buffer), max_read_transfer(),
                                       [&](std::uint64_t at, std::span<std::byte> piece) {
                                           return this->read(at, piece, flags, timeout);
                                       });
        case register_kind::served_text:
            // Never changes once published and reaches nothing else: its
            // reads (every open of the camera reads it) wait for nobody.
            return served();
        case register_kind::software_memory:
        case register_kind::software_sequence:
            break;
        }
        return in_software_register(route.kind, false, served);
    }();
    if (!read)
        return std::unexpected(read.error());
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(*read, buffer.size())));
    return buffer;
}

device_with_software_props_base::expected<std::uint64_t> device_with_software_props_base::write_mem(
    std::uint64_t address, std::span<const std::byte> data, std::uint32_t flags, std::uint64_t timeout)
{
    if (const std::error_code error = init_genicam_url_info_list_internal())
        return std::unexpected(error);
    const register_route route = route_of(address, data.size());
    if (route.kind != register_kind::camera && route.kind != register_kind::camera_window)
        return in_software_register(route.kind, true,
                                    [&] { return write_mem_internal(address, data, flags, timeout); });
    if (!route.camera_address)
        return std::unexpected(route.camera_address.error());
    return in_camera_transfers(*route.camera_address, data, max_write_transfer(),
                               [&](std::uint64_t at, std::span<const std::byte> piece) {
                                   return write(at, piece, flags, timeout);
                               });
}

device_with_software_props_base::expected<std::vector<gds_ipc_interface::device_genicam_url_info>>
device_with_software_props_base::get_url_info_list()
{
    if (const std::error_code error = init_genicam_url_info_list_internal())
        return std::unexpected(error);
    std::vector<gds_ipc_interface::device_genicam_url_info> list;
    for (const auto& document : *published_documents())
        list.push_back(document.url_info);
    return list;
}

device_with_software_props_base::expected<std::vector<std::byte>>
device_with_software_props_base::get_remote_device_original_genicam(std::uint64_t index)
{
    if (const std::error_code error = init_genicam_url_info_list_internal())
        return std::unexpected(error);
    auto documents = published_documents();
    if (index >= documents->size())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return (*documents)[static_cast<std::size_t>(index)].camera_file;
}

std::error_code device_with_software_props_base::assemble_device_document(std::vector<std::byte> camera_file,
                                                                          document_header_versions versions)
{
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed = xml.load_buffer(camera_file.data(), camera_file.size(), pugi::parse_default);
    if (!parsed) {
        const std::error_code error = genicam_description_parse_error(parsed.status);
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def, "{} {} (at byte {} of {}).",
                        get_log_id(), error.message(), parsed.offset, camera_file.size());
        return error;
    }
    // A description written with a namespace prefix reads as one without; one
    // of a form other GenICam readers refuse is served all the same (it is
    // the camera's only one), its faults named for the camera's maker.
    GenICam::impl::warn_about_refused_form(
        xml, std::string_view(reinterpret_cast<const char*>(camera_file.data()), camera_file.size()));
    GenICam::impl::drop_root_namespace_prefix(xml);
    repair_schema_version(xml);
    const auto fixup = genicam_fixup::create_fixup_data(get_fixup_options(xml));
    genicam_fixup::fix_remote_GenICam_issues(*fixup, xml.document_element());
    const std::uint64_t base = next_document_base_;
    next_document_base_ += document_window_size;
    // The software registers go on the port the camera's own registers use.
    device_document_builder builder(base, genicam_gen::camera_register_port_name(xml), xml);
    return add_generated_document(builder, std::move(camera_file), versions);
}

std::error_code device_with_software_props_base::add_generated_document(device_document_builder& builder,
                                                                        std::vector<std::byte> camera_file,
                                                                        document_header_versions versions)
{
    add_software_analog_control_category(builder);
    add_device_specific_features(builder);
    // The software properties belong to the first document: the runtime
    // document they read their limits from is parsed from it. Every further
    // form of the description gets the same features, served by the same
    // properties, so a client that picks another URL loses nothing.
    if (staged_documents_.empty())
        create_software_properties(builder);
    else
        for (const auto& property : staged_slots_)
            if (property)
                property->add_features(builder);
    const std::size_t index = staged_documents_.size();
    const std::uint64_t window_start = builder.generator().register_map().start_address();
    auto registry = builder.generate();
    const std::string& text = registry.xml_text();
    // A text that ran past its window would overlap the next document's registers.
    if (registry.xml_address() + text.size() > window_start + document_window_size)
        return std::make_error_code(std::errc::file_too_large);

    if (versions.schema_major == 0)
        versions = {1, 1, 1, 0, 0};
    gds_helper::sha1 hasher;
    hasher.update(text.data(), text.size());
    const auto digest = hasher.finalize();

    gds_ipc_interface::device_genicam_url_info info;
    info.version = {versions.schema_major, versions.schema_minor, versions.file_major, versions.file_minor,
                    versions.file_subminor};
    info.file_name = fmt::format("{}_{}_{}.{}", "srv-genicam-url", index, gds_helper::to_hex_string(digest), "xml");
    info.register_address = registry.xml_address();
    info.file_size = text.size();
    info.sha1_hash.assign(digest.begin(), digest.end());
    info.url = fmt::format("local:{};{:X};{:X}?SchemaVersion={}.{}.0", info.file_name, info.register_address,
                           info.file_size, versions.schema_major, versions.schema_minor);
    staged_documents_.push_back(device_document{std::move(registry), std::move(camera_file), std::move(info),
                                                builder.generator().port_name()});
    return {};
}

void device_with_software_props_base::create_software_properties(device_document_builder& builder)
{
    using software_prop::software_prop_slot;
    for (const auto slot :
         {software_prop_slot::PolPixelFormatAdjust, software_prop_slot::hook_UserSet, software_prop_slot::GainAuto,
          software_prop_slot::ExposureAuto, software_prop_slot::IrisAuto, software_prop_slot::FocusAuto,
          software_prop_slot::BalanceRatioAuto}) {
        if (slot == software_prop_slot::hook_UserSet && disable_UserSet_extensions_)
            continue;
        const auto& factory = factories_[static_cast<std::size_t>(slot)];
        if (factory)
            staged_slots_[static_cast<std::size_t>(slot)] = factory(*this, builder, *staged_serializer_);
    }
}

} // namespace gds_service
