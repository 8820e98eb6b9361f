// The service-backed device module.
#include "gds_gentl_producer/producer_device_base.h"

#include "gds_gentl_producer/debug_document_path.h"
#include "gds_gentl_producer/device_data_stream_base.h"
#include "gds_gentl_producer/module_document.h"
#include "gds_gentl_producer/producer_globals.h"
#include "gds_gentl_producer/service_lost_error.h"
#include "gds_gentl_producer/service_register_forwarding.h"
#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gentl_producer/ErrorTranslation.h"
#include "genicam_fixup/reference_document.h"
#include "genicam_gen/category.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/value_nodes.h"

#include <charconv>
#include <thread>

namespace gds_producer {

namespace {

namespace log = gds_helper::log;
using GenTL::Error;
using GenTL::Expected;

// Presents a device that is reached through a remote object handle, as a GenTL device module. init
// fetches the service info first, because notification ids, the name of the settings block and the
// DeviceUserID length come from it. build_register_map then joins the base's features, the
// stream's, those added here and the service's own document into one description. Reads and writes
// try the local registers first and go to the remote device only for an address unknown there.
// Loss of the service ends the stream before the consumer is told.
template <class Node>
Node& describe(Node& node, const char* tool_tip, const char* description, const char* display_name,
               GenICam::Visibility_t visibility)
{
    node.NameSpace = GenICam::NameSpace_t::Custom;
    node.ToolTip = tool_tip;
    node.Description = description;
    node.DisplayName = display_name;
    node.Visibility = visibility;
    return node;
}

// One text serves as both tool tip and description. The value is the number the linked register
// holds while this entry is selected.
genicam_gen::EnumEntry make_entry(const char* name, int64_t value, const char* text, const char* display_name)
{
    genicam_gen::EnumEntry entry;
    entry.Name = name;
    entry.ToolTip = text;
    entry.Description = text;
    entry.DisplayName = display_name;
    entry.Value = value;
    entry.Symbolic = name;
    return entry;
}

} // namespace

// The three notification entries are only tied to the registry here; init and watch_service_loss
// register their callbacks.
producer_device_base::producer_device_base(GenTL::Producer::IInterface& parent,
                                           const GenTL::Producer::DeviceInfo& info,
                                           GenTL::DEVICE_ACCESS_FLAGS access, notification_registry& registry,
                                           ipc_rpc::client_object_handle&& remote_device)
    : DeviceImpl(parent, info, access),
      remote_device_(std::move(remote_device)),
      lost_entry_(registry),
      event_entry_(registry),
      service_lost_entry_(registry)
{
}

// The notifications go first, since their callbacks use the remote handle, and that handle is
// dropped last. Pointers from device_settings end with the region or the private copy.
producer_device_base::~producer_device_base()
{
    release_notifications();
    region_.reset();
    private_settings_.reset();
    remote_device_ = {};
}

void producer_device_base::release_notifications()
{
    lost_entry_.release();
    event_entry_.release();
    service_lost_entry_.release();
}

void producer_device_base::watch_service_loss()
{
    // The id is a constant rather than part of the service info, so this does not depend on init
    // having run.
    service_lost_entry_.register_for_pool(service_lost_notification_id, [this] { on_service_lost(); });
}

void producer_device_base::on_service_lost()
{
    // The same error goes to the log and to the event, so both give the same reason.
    const Error lost = service_lost_error(GetID());
    GDS_LOG(log::level::error, log::channel::def, "{}", lost.message);
    // Ended before the consumer hears of it: what the event says is so.
    if (device_data_stream_base* stream = data_stream())
        stream->end_for_service_loss();
    fire_error_event(lost);
}

// When the service info cannot be fetched, init returns before it registers or maps anything.
Error producer_device_base::init()
{
    auto info = remote_device_.call<gds_ipc_interface::device_service_info>("get_device_service_info");
    if (!info)
        return GenTL::Producer::translate_error_code(info.error());
    service_info_ = std::move(*info);
    // Both ids come from the info just stored, so these registrations cannot move ahead of the
    // call.
    lost_entry_.register_for_pool(service_info_.device_lost_notification_id, [this] { set_device_lost(); });
    event_entry_.register_for_pool_unique_queued(service_info_.event_notification_id,
                                                 [this] { fetch_pending_messages(); });
    // A block that cannot be mapped does not fail init; device_settings then works on a private
    // copy.
    map_settings_block();
    return {};
}

// Each failed check logs its reason and leaves region_ unset. It is assigned only at the end,
// after every check has passed.
void producer_device_base::map_settings_block()
{
    const std::string& name = service_info_.property_block_name;
    auto fail = [&name](const std::string& reason) {
        GDS_LOG(log::level::error, log::channel::def, "Failed to init shared memory '{}' block due to {}.", name,
                reason);
    };
    uint64_t token = 0;
    // The whole name must be one unsigned decimal number: "42" gives token 42, while "42a" is
    // refused because parsing stops before the end, and "-1" because from_chars takes no minus
    // sign for an unsigned type.
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), token);
    if (name.empty() || parsed != std::errc() || end != name.data() + name.size())
        return fail("an unusable block name");
    const auto connection = remote_device_.connection();
    if (!connection)
        return fail("a closed connection");
    // The token from the block name selects the descriptor that came over this connection, so the
    // connection must still be open.
    auto descriptor = connection->take_handed_object(token);
    if (!descriptor)
        return fail(descriptor.error().message());
    // The block is used only when it is the service's whole sealed block
    // (adopt checks the size with fstat); anything else leaves the private copy.
    auto region = gds_helper::shared_memory_region::adopt(std::move(*descriptor), gds_service::device_property_block::size);
    if (!region)
        return fail(region.error().message());
    // Ensures at compile time that the fields fit into the block, which the cast in
    // device_settings relies on.
    static_assert(sizeof(gds_service::device_property_fields) <= gds_service::device_property_block::size);
    region_ = std::move(*region);
}

// Does not return null, and callers such as start_delivery dereference the result unchecked. The
// mapped block is preferred when it is large enough for the fields.
gds_service::device_property_fields* producer_device_base::device_settings()
{
    if (region_) {
        const auto bytes = gds_helper::shared_memory_region::span(region_);
        if (bytes.size() >= sizeof(gds_service::device_property_fields))
            return reinterpret_cast<gds_service::device_property_fields*>(bytes.data());
    }
    // The private copy is made on first use with the block's initial values and then kept, so
    // later calls see earlier writes. The service does not see them.
    if (!private_settings_) {
        private_settings_ = std::make_unique<gds_service::device_property_fields>();
        gds_service::device_property_block::write_initial_values(*private_settings_);
    }
    return private_settings_.get();
}

// A device without a remote port gives GC_ERR_NOT_AVAILABLE; otherwise the port's own result is
// passed on.
GenTL::Expected<ipc_rpc::client_object_handle> producer_device_base::acquire_stream_channel()
{
    producer_device_remote_port_base* port = remote_port();
    if (port == nullptr)
        return std::unexpected(GenTL::Error(GenTL::GC_ERR_NOT_AVAILABLE, "The device has no remote port."));
    return port->acquire_stream_channel();
}

std::shared_ptr<GenTL::Producer::IHandleTarget> producer_device_base::GetRemotePortImpl()
{
    producer_device_remote_port_base* port = remote_port();
    if (port == nullptr)
        return nullptr;
    // The aliasing constructor shares ownership with the device but points at the port, so holding
    // the port keeps the whole device alive.
    return std::shared_ptr<GenTL::Producer::IHandleTarget>(shared_from_this(),
                                                           static_cast<GenTL::Producer::IHandleTarget*>(port));
}

std::vector<std::string> producer_device_base::EnumDataStreamsImpl()
{
    // A device has exactly one stream, and its id is derived rather than asked from the service.
    return {make_data_stream_id()};
}

std::string producer_device_base::make_data_stream_id() const
{
    // A device id of "cam" gives "cam/Stream0".
    return device_info().id + "/Stream0";
}

Expected<std::string> producer_device_base::get_user_defined_name()
{
    return get_DeviceUserID();
}

Expected<std::string> producer_device_base::get_DeviceUserID()
{
    // A length of 0 means the device has no user id. The same test guards the setter and the
    // feature node, so all three agree.
    if (service_info_.user_id_length == 0)
        return std::unexpected(Error(GenTL::GC_ERR_NOT_IMPLEMENTED, std::string()));
    auto text = remote_device_.call_expected<std::string>("get_DeviceUserID");
    if (!text)
        return GenTL::Producer::to_gentl_error(text.error());
    // Moved out of the RPC result, which is not used afterwards.
    return std::move(*text);
}

Error producer_device_base::set_DeviceUserID(std::string_view text)
{
    if (service_info_.user_id_length == 0)
        return {GenTL::GC_ERR_NOT_IMPLEMENTED, std::string()};
    const std::error_code status = remote_device_.call_status("set_DeviceUserID", text);
    // An error_code converts to true on failure, so success gives an empty Error.
    return status ? GenTL::Producer::translate_error_code(status) : Error();
}

// Callback of the event notification, which carries no data itself: the messages are fetched here
// in one list and delivered in its order. A failed call is logged and delivers nothing.
void producer_device_base::fetch_pending_messages()
{
    auto entries = remote_device_.call<std::vector<gds_ipc_interface::device_event_entry>>("get_event_messages");
    if (!entries) {
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed to fetch device event messages. Error = {}.",
                        entries.error().message());
        return;
    }
    for (const auto& entry : *entries)
        deliver_device_event(entry);
}

Expected<std::vector<gds_ipc_interface::device_genicam_url_info>> producer_device_base::get_url_info_list()
{
    auto list = remote_device_.call_expected<std::vector<gds_ipc_interface::device_genicam_url_info>>(
        "get_url_info_list");
    // The failure is both logged and returned; the log is rate limited because callers may ask
    // repeatedly.
    if (!list) {
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed to fetch urls from device. Message = {}.",
                        list.error().message());
        return GenTL::Producer::to_gentl_error(list.error());
    }
    return std::move(*list);
}

// The default adds nothing. build_register_map calls it after the base's registers and before the
// stream's and this class's features.
void producer_device_base::add_device_specific_GenICam_props(GenTL::Producer::Util::GenApiInterfaceBuilder&) {}

// The order of the steps matters: the base part comes first, and the service's document is handed
// over for merging once the local nodes are in place.
void producer_device_base::build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    DeviceImpl::build_register_map(builder);
    add_device_specific_GenICam_props(builder);
    // The stream's control and statistics categories first: the device's own
    // features below join DataStreamControl.
    if (device_data_stream_base* stream = data_stream()) {
        stream->add_DeviceDataStream_and_DeviceInstance_genicam_items(builder);
        stream->add_DeviceInstance_genicam_items(builder);
    }
    add_producer_device_base_GenICam_props(builder);
    // A failed call is logged and leaves merge_xml untouched, so the local features are still
    // offered without the service's document.
    auto document = remote_device_.call<std::string>("genicam_document");
    if (document)
        builder.merge_xml = std::move(*document);
    else
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed to execute get_genicam_string function ec: '{}'",
                        document.error().message());
}

void producer_device_base::add_producer_device_base_GenICam_props(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    using GenICam::Visibility_t;
    auto& document = builder.document();

    // Without a user id neither the node nor its register is created.
    if (service_info_.user_id_length != 0) {
        auto& user_id = builder.get_or_add_node<genicam_gen::String>("DeviceUserID");
        // The standard feature, read-write through its register: the
        // transport-layer reference's copy imposes read-only access.
        if (const auto standard = genicam_gen::get_sfnc_reference_document().find_String("DeviceUserID")) {
            // Only the texts and the visibility are copied from the standard; value and access are
            // set below.
            user_id.ToolTip = standard->ToolTip;
            user_id.Description = standard->Description;
            user_id.DisplayName = standard->DisplayName;
            user_id.Visibility = standard->Visibility;
        }
        user_id.ImposedAccessMode.reset();
        // The register is as long as the service says the id may be. Both callbacks go through the
        // getter and setter above, so their errors reach the reader or writer of the feature.
        auto& user_id_register = builder.add_string_func(
            "DeviceUserIDRegister", service_info_.user_id_length,
            [this](std::string& text) -> Error {
                auto read = get_DeviceUserID();
                if (!read)
                    return read.error();
                text = std::move(*read);
                return {};
            },
            [this](std::string_view text) { return set_DeviceUserID(text); });
        // The value lives in the remote device, where it can change without this node map
        // noticing, so each read has to fetch it.
        user_id_register.Cachable = GenICam::CachingMode_t::NoCache;
        user_id.Value = decltype(user_id.Value)::from_link("DeviceUserIDRegister");
    }

    // The register refers to the member directly, so a write changes what the next start_delivery
    // reads through image_transform_queue_mode.
    builder.add_value_ref_uint32("ImageTransformQueueMode_Register", image_transform_queue_mode_, {});
    // The empty second function leaves this register without a setter. It reports whether a stream
    // is open.
    builder.add_read_write_bool(
        "IsLockedDueToStreamOpen_Register",
        [this](bool& value) -> Error {
            value = stream_open_.load();
            return {};
        },
        {});
    genicam_gen::Enumeration queue_mode;
    queue_mode.Name = "ImageTransformQueueMode";
    describe(queue_mode, "Enables/Disables a thread queue to handle transformation of incoming images.",
             "Enables/Disables a thread queue to handle transformation of incoming images.",
             "Image Transform Queue Mode", Visibility_t::Expert);
    // Locks the mode while a stream is open, because start_delivery reads it once when acquisition
    // starts.
    queue_mode.pIsLocked.name = "IsLockedDueToStreamOpen_Register";
    // The values are the ones start_delivery tests: 0 rules the delivery thread out, 1 allows it
    // if the software transform is enabled as well.
    queue_mode.EnumEntries = {
        make_entry("UseDirectTransform", 0,
                   "Directly transform images. If the transform takes too long, the source can run dry and images "
                   "may be received incomplete.",
                   "Use Direct Transform"),
        make_entry("UseDedicatedThread", 1, "Use a dedicated thread with the capability to drop images when needed.",
                   "Use Dedicated Thread"),
    };
    queue_mode.Value = decltype(queue_mode.Value)::from_link("ImageTransformQueueMode_Register");
    // The node is moved into the document, so the category has to use the reference add returns,
    // not the local variable.
    auto& queue_mode_node = document.add(std::move(queue_mode));
    builder.add_to_category(queue_mode_node, "DataStreamControl", true);

    // Relaxed order is enough, as the number stands alone and no other data is published with it.
    builder.add_read_write_uint32(
        "DataStreamTransformMaxConcurrencyRegister",
        [this](uint32_t& value) -> Error {
            value = transform_max_concurrency_.load(std::memory_order_relaxed);
            return {};
        },
        [this](uint32_t value) -> Error {
            transform_max_concurrency_.store(value, std::memory_order_relaxed);
            return {};
        });
    genicam_gen::Integer concurrency;
    concurrency.Name = "DataStreamTransformMaxConcurrency";
    describe(concurrency,
             "Sets the default max-concurrency for transform functions. Set to 0 to use the maximum. Set to 1 to "
             "disable internal transform thread pool usage.",
             "Sets the default max-concurrency for transform functions. Set to 0 to use the maximum. Set to 1 to "
             "disable internal transform thread pool usage.",
             "Data Stream Transform Max Concurrency", Visibility_t::Guru);
    concurrency.Value = decltype(concurrency.Value)::from_link("DataStreamTransformMaxConcurrencyRegister");
    concurrency.Min = decltype(concurrency.Min)::from_value(0);
    // The upper limit follows the machine: with 8 hardware threads the node accepts 0 to 8. The
    // limit belongs to the node; the register's setter stores the number it is given.
    concurrency.Max = decltype(concurrency.Max)::from_value(static_cast<int64_t>(std::thread::hardware_concurrency()));
    document.add(std::move(concurrency));

    // Works like the concurrency register: the chosen number is kept in an atomic that other
    // threads may read during a write.
    builder.add_read_write_uint32(
        "DataStreamTransformOptimizationLevelRegister",
        [this](uint32_t& value) -> Error {
            value = transform_optimization_level_.load(std::memory_order_relaxed);
            return {};
        },
        [this](uint32_t value) -> Error {
            transform_optimization_level_.store(value, std::memory_order_relaxed);
            return {};
        });
    genicam_gen::Enumeration level;
    level.Name = "DataStreamTransformOptimizationLevel";
    describe(level, "Sets the optimization level for transform functions. Note: This is a debug setting.",
             "Sets the optimization level for transform functions. Minimal is equivalent to 'only use the default "
             "implementations'. Note: This is a debug setting.",
             "Data Stream Transform Optimization Level", Visibility_t::Guru);
    // The register stores these numbers unchanged, so an entry's value must keep matching what the
    // readers of the level expect.
    level.EnumEntries = {
        make_entry("AutomaticOptimizationLevel", 0, "", "Automatic Optimization Level"),
        make_entry("MinimalOptimizationLevel", 1, "", "Minimal Optimization Level"),
        make_entry("SSE42OptimizationLevel", 2, "", "SSE42 Optimization Level"),
        make_entry("AVX2OptimizationLevel", 3, "", "AVX2 Optimization Level"),
    };
    level.Value = decltype(level.Value)::from_link("DataStreamTransformOptimizationLevelRegister");
    document.add(std::move(level));

    // Adds a boolean register and the node linked to it. The inner functions keep a reference to
    // the atomic after this method returns, so pass a member of the device, never a local
    // variable.
    auto add_switch = [&](const char* name, const char* register_name, std::atomic<bool>& variable,
                          const char* text, const char* display_name) {
        builder.add_read_write_bool(
            register_name,
            [&variable](bool& value) -> Error {
                value = variable.load(std::memory_order_relaxed);
                return {};
            },
            [&variable](bool value) -> Error {
                variable.store(value, std::memory_order_relaxed);
                return {};
            });
        genicam_gen::Boolean node;
        node.Name = name;
        describe(node, text, text, display_name, Visibility_t::Guru);
        node.Value = decltype(node.Value)::from_link(register_name);
        document.add(std::move(node));
    };
    add_switch("DataStreamTransformProfilerOverlay", "DataStreamTransformProfilerOverlayRegister", profiler_overlay_,
               "Enables/Disables the transform profiler overlay.", "Data Stream Transform Profiler Overlay");
    add_switch("DataStreamTransformProfilerLog", "DataStreamTransformProfilerLogRegister", profiler_log_,
               "Enables/Disables the transform profiler log.", "Data Stream Transform Profiler Log");

    // Adds a command register and its node. Executing the command writes the command value 1 to
    // the register, which runs the action, and the action's Error becomes the result of that
    // write.
    auto add_store = [&](const char* name, const char* register_name, std::function<Error()> action,
                         const char* tool_tip, const char* description, const char* display_name) {
        builder.add_command(register_name, std::move(action));
        genicam_gen::Command command;
        command.Name = name;
        describe(command, tool_tip, description, display_name, Visibility_t::Guru);
        command.Value = decltype(command.Value)::from_link(register_name);
        command.CommandValue = decltype(command.CommandValue)::from_value(1);
        document.add(std::move(command));
    };
    // The three actions capture this, so the register map must not be used after the device is
    // gone.
    add_store("StoreRemoteDeviceGenICamDocument", "StoreRemoteGenICamDocumentRegister",
              [this] { return store_RemoteDevice_GenICam_document(); },
              "Stores the (modified) remote device GenICam document.",
              "Stores the (modified) remote device GenICam document. On Windows this opens a FileSave dialog, on "
              "Linux the file is stored in std::filesystem::current_path().",
              "Store Remote Device GenICam Document");
    add_store("StoreOriginalRemoteDeviceGenICamDocument", "StoreOriginalRemoteDeviceGenICamDocumentRegister",
              [this] { return store_RemoteDevice_original_GenICam_document(); },
              "Stores the (original) remote device GenICam document.",
              "Stores the (original) remote device GenICam document. On Windows this opens a FileSave dialog, on "
              "Linux the file is stored in std::filesystem::current_path().",
              "Store Original Remote Device GenICam Document");
    // Unlike the two above, this document is read from the module itself and needs no remote port.
    add_store("StoreTLDeviceGenICamDocument", "StoreTLDeviceGenICamDocument_Register",
              [this] { return store_TLDevice_GenICam_document(); },
              "Stores the transport layer device GenICam document.",
              "Stores the transport layer device GenICam document. On Windows this opens a FileSave dialog, on "
              "Linux the file is stored in std::filesystem::current_path().",
              "Store TL Device GenICam Document");

    genicam_gen::Category debug;
    debug.Name = "DebugControl";
    describe(debug, "Debug Control Category", "Debug Control Category", "Debug Control", Visibility_t::Guru);
    // Each name must match a node added above, so renaming a feature means changing it here as
    // well.
    for (const char* feature :
         {"DataStreamTransformMaxConcurrency", "DataStreamTransformOptimizationLevel",
          "DataStreamTransformProfilerOverlay", "DataStreamTransformProfilerLog", "StoreRemoteDeviceGenICamDocument",
          "StoreOriginalRemoteDeviceGenICamDocument", "StoreTLDeviceGenICamDocument"})
        debug.add_feature({feature});
    document.add(std::move(debug));
    // The category is reachable from the tree only once the root lists it; a document without a
    // root category is left as it is.
    if (auto* root = document.root_category())
        root->add_feature({"DebugControl"});
}

Error producer_device_base::store_document(std::string_view suffix, std::string_view text)
{
    // The model name and suffix form the base name: model "M1" with "_TLDevice" gives
    // "M1_TLDevice". The suffixes keep the three documents of one device apart.
    const std::string base = device_info().model_name + std::string(suffix);
    // Logged before the attempt, so the target path is known even if storing fails.
    GDS_LOG(log::level::info, log::channel::def, "Writing GenICam document to '{}'.",
            debug_document_path(get_global_property_store(), base).string());
    return store_debug_document(get_global_property_store(), base, text);
}

Error producer_device_base::store_TLDevice_GenICam_document()
{
    // Reads the document through this module, so it holds the local features together with what
    // was merged in.
    auto text = read_module_document(*this);
    if (!text)
        return text.error();
    return store_document("_TLDevice", *text);
}

// When the document cannot be obtained, the error is returned and no file is
// written: an empty file reported as a success would pass for a dump.
Error producer_device_base::store_RemoteDevice_GenICam_document()
{
    producer_device_remote_port_base* port = remote_port();
    if (port == nullptr)
        return {GenTL::GC_ERR_NOT_AVAILABLE, "The device has no remote port."};
    // Entry 0 is the first document of the port's URL list.
    auto bytes = port->get_url_entry(0);
    if (!bytes)
        return bytes.error();
    // The bytes carry no terminator, so the view takes its length from the container. It stays
    // valid because bytes lives until store_document returns.
    return store_document("_RemoteDevice",
                          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Differs from the method above in its source: the port's original document instead of URL entry
// 0, with a suffix of its own so that neither file replaces the other.
Error producer_device_base::store_RemoteDevice_original_GenICam_document()
{
    producer_device_remote_port_base* port = remote_port();
    if (port == nullptr)
        return {GenTL::GC_ERR_NOT_AVAILABLE, "The device has no remote port."};
    const std::vector<std::byte> bytes = port->get_remote_device_original_genicam();
    // This call reports failure by an empty result, not an error, so it is turned into
    // GC_ERR_NO_DATA before a file could be written.
    if (bytes.empty())
        return {GenTL::GC_ERR_NO_DATA, "The service has no original document of this device."};
    return store_document("_RemoteDevice_orig",
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Entry point of the GenTL port; the choice between local and remote registers is made in
// genicam_read_mem.
Error producer_device_base::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return genicam_read_mem(iAddress, pBuffer, piSize);
}

Error producer_device_base::Write(uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    return genicam_write_mem(iAddress, pBuffer, piSize);
}

Error producer_device_base::genicam_read_mem(uint64_t address, void* buffer, size_t* length)
{
    Error local = DeviceImpl::Read(address, buffer, length);
    // Only an invalid address means the local map does not know the register. Success and any
    // other error are final, so a failing local register is not retried on the remote device.
    if (local.code != GenTL::GC_ERR_INVALID_ADDRESS)
        return local;
    // The address is passed on unchanged, so local registers hide remote ones at the same address.
    return forward_read_mem(remote_device_, address, buffer, length);
}

Error producer_device_base::genicam_write_mem(uint64_t address, const void* buffer, size_t* length)
{
    Error local = DeviceImpl::Write(address, buffer, length);
    // Same rule as for reading: a value refused by a local register is reported to the caller and
    // not sent to the remote device.
    if (local.code != GenTL::GC_ERR_INVALID_ADDRESS)
        return local;
    return forward_write_mem(remote_device_, address, buffer, length);
}

} // namespace gds_producer
