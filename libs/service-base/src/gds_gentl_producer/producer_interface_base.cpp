// The service-backed interface module.
#include "gds_gentl_producer/producer_interface_base.h"

#include "gds_gentl_producer/device_lost_error.h"

#include "gds_gentl_producer/debug_document_path.h"
#include "gds_gentl_producer/described_enum_entry.h"
#include "gds_gentl_producer/module_document.h"
#include "gds_gentl_producer/producer_globals.h"
#include "gds_gentl_producer/producer_system_base.h"
#include "gds_gentl_producer/service_register_forwarding.h"
#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "gentl_producer/ErrorTranslation.h"
#include "genicam_gen/category.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/value_nodes.h"

namespace gds_producer {

namespace {

namespace log = gds_helper::log;
using GenTL::Error;
using GenTL::Expected;

// Ties DeviceReachableStatus_Register to its module event: a client's node map drops the cached
// status when an event with this id arrives.
constexpr uint64_t reachable_status_event_id = 0x42EF8AEFF8659BB0;

} // namespace

// Reachability is judged first, and the access mode counts only for a reachable device. For
// example, (1, 0) gives NOACCESS although mode 0 alone would mean READWRITE, (2, 1) gives
// READWRITE and (2, 3) gives BUSY. Values of access_mode above 3 fall through to UNKNOWN.
int32_t device_access_status(uint32_t reachability, uint32_t access_mode) noexcept
{
    if (reachability == 0)
        return GenTL::DEVICE_ACCESS_STATUS_UNKNOWN;
    if (reachability == 1)
        return GenTL::DEVICE_ACCESS_STATUS_NOACCESS;
    if (access_mode <= 2)
        return GenTL::DEVICE_ACCESS_STATUS_READWRITE;
    if (access_mode == 3)
        return GenTL::DEVICE_ACCESS_STATUS_BUSY;
    return GenTL::DEVICE_ACCESS_STATUS_UNKNOWN;
}

// Converts the service's record to the form the GenTL base class works with. Both the device list
// and the later open use the result, and the id copied here is what open_device sends back to the
// service.
GenTL::Producer::DeviceInfo to_device_info(const gds_ipc_interface::device_info& record)
{
    GenTL::Producer::DeviceInfo info;
    info.id = record.id;
    info.model_name = record.model_name;
    info.vendor_name = record.vendor_name;
    info.tl_type = record.tl_type;
    // The transport layer version is fixed at 1.5 for every device, not taken from the record.
    info.tl_version_major = 1;
    info.tl_version_minor = 5;
    info.display_name = record.display_name;
    info.serial_number = record.serial_number;
    info.version = record.device_version;
    info.user_defined_name = record.user_defined_name;
    info.manufacturer_info = record.manufacturer_info;
    info.family_name = record.family_name;
    info.access_status = device_access_status(record.availability, record.access_mode);
    // The 24-byte block: IP, subnet mask, gateway, 4 bytes padding, MAC.
    info.gev.ip_address = static_cast<uint32_t>(record.reserved[0]);
    // Two 32-bit fields share one 64-bit word. With reserved[0] = 0x00FFFFFF0100A8C0, the cast
    // above keeps the low half 0x0100A8C0 as the address, and the shift yields 0x00FFFFFF as the
    // mask.
    info.gev.subnet_mask = static_cast<uint32_t>(record.reserved[0] >> 32);
    // The cast drops the upper half of the word, which holds the padding.
    info.gev.gateway = static_cast<uint32_t>(record.reserved[1]);
    info.gev.mac_address = static_cast<int64_t>(record.reserved[2]);
    return info;
}

// Translates GenTL open flags to the service's access mode. READONLY, CONTROL and EXCLUSIVE are 2,
// 3 and 4 in GenTL and become 1, 2 and 3. Every other value, including UNKNOWN and NONE, is
// refused, so the subtraction never meets 0.
GenTL::Expected<uint32_t> open_flags_to_access_mode(GenTL::DEVICE_ACCESS_FLAGS flags)
{
    switch (flags) {
    case GenTL::DEVICE_ACCESS_READONLY:
    case GenTL::DEVICE_ACCESS_CONTROL:
    case GenTL::DEVICE_ACCESS_EXCLUSIVE:
        return static_cast<uint32_t>(flags) - 1;
    default:
        return std::unexpected(
            Error(GenTL::GC_ERR_INVALID_PARAMETER, "iOpenFlags has invalid value for this operation"));
    }
}

// Only stores its arguments and prepares the two notification entries. Nothing is asked of the
// service yet, since that can fail and a constructor has no Error to return; init does that part.
producer_interface_base::producer_interface_base(producer_system_base& parent,
                                                 const GenTL::Producer::InterfaceInfo& info,
                                                 ipc_rpc::client_object_handle&& remote, bool reachable_status)
    : InterfaceImpl(parent, info),
      parent_(parent),
      remote_(std::move(remote)),
      device_list_entry_(parent.registry()),
      event_message_entry_(parent.registry()),
      reachable_status_(reachable_status)
{
}

producer_interface_base::~producer_interface_base()
{
    // The callbacks capture a bare this and use remote_, so both registrations have to end before
    // the remote handle is dropped and the members go away.
    device_list_entry_.release();
    event_message_entry_.release();
    remote_ = {};
}

// Gets the notification ids from the service and starts listening. It must succeed before device
// list changes or device events can reach the consumer. If the service call fails, nothing has
// been registered.
Error producer_interface_base::init()
{
    auto info = remote_.call<gds_ipc_interface::interface_service_info>("get_interface_service_info");
    if (!info)
        return GenTL::Producer::translate_error_code(info.error());
    device_list_entry_.register_for_pool(info->device_list_notification_id, [this] { fire_device_list_changed(); });
    // The notification only says that messages are waiting. The messages themselves are fetched
    // from the service by the callback.
    event_message_entry_.register_for_pool_unique_queued(info->event_notification_id,
                                                         [this] { fetch_pending_messages(); });
    return {};
}

// One call returns a list, so a single notification can deliver several events. If the call fails,
// this notification yields no event and the next one tries again.
void producer_interface_base::fetch_pending_messages()
{
    auto entries = remote_.call<std::vector<gds_ipc_interface::device_event_entry>>("get_event_messages");
    if (!entries) {
        // Once per notification: a camera sending events fast while the
        // service does not answer would write a line for each.
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed to fetch device event messages. Error = {}.",
                        entries.error());
        return;
    }
    // The events are fired in the order the service returned them. The pointers refer to the
    // entries vector and are valid only during this loop.
    for (const auto& entry : *entries)
        fire_module_event(entry.event_id, entry.data.data(), entry.data.size());
}

// Fires an event from the executor pool instead of on the caller's thread, so the caller does not
// run event handling itself. Without a pool the event is dropped.
void producer_interface_base::push_notification_event(uint64_t event_id, std::span<const std::byte> data)
{
    const auto pool = parent_.executor_pool();
    if (!pool)
        return;
    // The span belongs to the caller and may be gone by the time the task runs, so the bytes are
    // copied first.
    std::vector<std::byte> copy(data.begin(), data.end());
    // The shared pointer keeps this interface alive until the task has run. It requires that the
    // object is already owned by a shared_ptr, so this method cannot be used from the constructor.
    pool->post([self = shared_from_this(), event_id, copy = std::move(copy)] {
        self->fire_module_event(event_id, copy.data(), copy.size());
    });
}

// Asks the service anew at each call and keeps no copy of the list. The unnamed parameter is
// ignored. A failure is returned as an error and not as an empty list, so the consumer can tell
// "no cameras" from "no answer".
Expected<std::vector<GenTL::Producer::DeviceInfo>> producer_interface_base::enum_devices(uint64_t)
{
    auto records = remote_.call<std::vector<gds_ipc_interface::device_info>>("enum_devices");
    if (!records) {
        // A consumer polling the list while the service is gone meets it at every call.
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "EnumDevices: failed to list the devices ec: '{}'",
                        records.error());
        return GenTL::Producer::to_gentl_error(records.error());
    }
    std::vector<GenTL::Producer::DeviceInfo> list;
    list.reserve(records->size());
    for (const auto& record : *records)
        list.push_back(to_device_info(record));
    return list;
}

// Opens the camera in two stages: the service opens it and returns a handle number, then
// create_device builds the local device around that handle. Most of the code turns the service's
// error codes into texts that tell the user what to do, and the order of those checks matters.
Expected<std::shared_ptr<GenTL::Producer::IDevice>> producer_interface_base::open_device(
    const GenTL::Producer::DeviceInfo& info, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags)
{
    // Invalid flags are refused before the service is contacted.
    const auto mode = open_flags_to_access_mode(iOpenFlags);
    if (!mode)
        return std::unexpected(mode.error());
    auto handle = remote_.call_expected<uint64_t>("open_device", std::string_view(info.id), *mode);
    if (!handle) {
        // The id comes from this interface's device list: the service no
        // longer knowing it (EINVAL) means the camera left the bus since.
        if (is_device_lost(handle.error()))
            return std::unexpected(device_lost_error(GenTL::GC_ERR_CUSTOM_ID, info.id, "being opened"));
        // The consumer gets the same kind of "camera lost" text as above, but with
        // GC_ERR_INVALID_PARAMETER as the code.
        if (handle.error() == std::errc::invalid_argument)
            return std::unexpected(device_lost_error(GenTL::GC_ERR_INVALID_PARAMETER, info.id, "being opened"));
        // The service opens a camera only for a user the system lets use the
        // camera's device node; the node is asked for to name it.
        if (handle.error() == std::errc::operation_not_permitted) {
            // This second call serves only the error text. If it fails too, an empty node name is
            // passed on and the message stays general.
            const auto dyn = remote_.call_expected<gds_ipc_interface::device_dyn_info>("get_device_dyn_info",
                                                                                       std::string_view(info.id));
            return std::unexpected(device_node_refused(info, dyn ? dyn->device_node : std::string()));
        }
        // The service refuses an exclusive open while other clients have the
        // camera open, and any open while another client holds it exclusively.
        if (handle.error() == std::errc::permission_denied && iOpenFlags == GenTL::DEVICE_ACCESS_EXCLUSIVE)
            return std::unexpected(Error(GenTL::GC_ERR_ACCESS_DENIED,
                                         "The camera {} is open in other clients (other processes, or other openings "
                                         "in this one): DEVICE_ACCESS_EXCLUSIVE needs it open nowhere else; close "
                                         "them first, or open it with DEVICE_ACCESS_CONTROL or "
                                         "DEVICE_ACCESS_READONLY, which share it",
                                         info.id));
        // Only READONLY and CONTROL opens get here, since EXCLUSIVE was handled just above. They
        // can share the camera with each other, so a refusal means that someone holds it
        // exclusively. Swapping the two checks would give exclusive opens the wrong advice.
        if (handle.error() == std::errc::permission_denied)
            return std::unexpected(Error(GenTL::GC_ERR_ACCESS_DENIED,
                                         "The camera {} is held with DEVICE_ACCESS_EXCLUSIVE by another client: it "
                                         "opens for no one else until that client closes it",
                                         info.id));
        return GenTL::Producer::to_gentl_error(handle.error());
    }
    // adopt turns the bare number into an object handle, which is handed to create_device. From
    // here on the device talks to its own object in the service and not to the interface's.
    auto device = create_device(info, iOpenFlags, remote_.adopt(*handle));
    // -10000 is the producer's "device lost": the camera went during the
    // open's later steps (its description, its registers, the service's state).
    if (!device && device.error().code == GenTL::GC_ERR_CUSTOM_ID)
        return std::unexpected(device_lost_error(GenTL::GC_ERR_CUSTOM_ID, info.id, "being opened"));
    return device;
}

// Empty by default. A derived interface can add its own registers and nodes here;
// build_register_map calls it after the common nodes exist.
void producer_interface_base::build_register_map_(GenTL::Producer::Util::GenApiInterfaceBuilder&) {}

// An empty node reads as "its device node", a known one such as "/dev/x" as "its device /dev/x".
Error producer_interface_base::device_node_refused(const GenTL::Producer::DeviceInfo& info, const std::string& node)
{
    return Error(GenTL::GC_ERR_ACCESS_DENIED, "Permission denied to open the camera {}: this user may not read and "
                                              "write its device {}",
                 info.id, node.empty() ? std::string("node") : node);
}

// The order counts. The base class goes first because the later steps look up existing nodes such
// as the root category, DeviceSelector and DeviceID by name, and a link to a node not found is
// silently left out. The derived class's hook follows, and the service's own document is fetched
// last.
void producer_interface_base::build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    InterfaceImpl::build_register_map(builder);
    add_producer_base_GenICam_props(builder);
    build_register_map_(builder);
    auto document = remote_.call<std::string>("genicam_document");
    // The service's XML is handed over to be merged with the local nodes. If it cannot be fetched,
    // the failure is only logged and the interface keeps the nodes that were built locally.
    if (document)
        builder.merge_xml = std::move(*document);
    else
        GDS_LOG(log::level::error, log::channel::def,
                "Failed to fetch genicam document from interface object. ec: '{}'", document.error());
}

// Adds the command that stores this module's document, with its DebugControl category, to every
// interface. DeviceReachableStatus follows only where the interface was constructed with
// reachable_status.
void producer_interface_base::add_producer_base_GenICam_props(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    auto& document = builder.document();

    builder.add_command("StoreTLInterfaceGenICamDocument_Register", [this] { return store_document(); });
    genicam_gen::Command store;
    store.Name = "StoreTLInterfaceGenICamDocument";
    store.Visibility = GenICam::Visibility_t::Guru;
    store.ToolTip = "Stores the transport layer interface GenICam document.";
    store.Description = "Stores the transport layer interface GenICam document. On Windows this opens a FileSave "
                        "dialog, on Linux the file is stored in std::filesystem::current_path().";
    store.DisplayName = "Store TL Interface GenICam Document";
    store.Value = decltype(store.Value)::from_link("StoreTLInterfaceGenICamDocument_Register");
    store.CommandValue = decltype(store.CommandValue)::from_value(1);
    document.add(std::move(store));

    genicam_gen::Category debug;
    debug.Name = "DebugControl";
    debug.Visibility = GenICam::Visibility_t::Guru;
    debug.ToolTip = "Debug Control";
    debug.Description = "Debug Control";
    debug.DisplayName = "Debug Control";
    debug.add_feature({"StoreTLInterfaceGenICamDocument"});
    document.add(std::move(debug));
    // A category that hangs under no other is not found by walking the tree, so it is linked to
    // the root where there is one.
    if (auto* root = document.root_category())
        root->add_feature({"DebugControl"});

    // Everything below is optional. Nodes meant for all interfaces have to be added above this
    // return.
    if (!reachable_status_)
        return;
    // The returned reference is needed to set the event id after the register was created.
    auto& status_register = builder.add_read_write_uint32(
        "DeviceReachableStatus_Register",
        [this](uint32_t& value) -> Error {
            // Each read asks the service about the currently selected device. Null selects the
            // default error text for the case that no device is selected.
            auto dyn = selected_device_dyn_info(nullptr);
            if (!dyn)
                return dyn.error();
            // Only 0 to 2 have an entry in the enumeration below, so a larger number is not passed
            // on.
            if (dyn->availability <= 2)
                value = dyn->availability;
            return {};
        },
        {});
    status_register.EventID = reachable_status_event_id;

    genicam_gen::Enumeration status;
    status.Name = "DeviceReachableStatus";
    status.Visibility = GenICam::Visibility_t::Beginner;
    status.ToolTip = "Current device reachability state.";
    status.Description = "Current device reachability state.";
    status.DisplayName = "Device Reachable Status";
    status.ImposedAccessMode = GenICam::Access_t::RO;
    // Takes over the availability condition of DeviceID, so the status is available exactly when
    // the id of a selected device is.
    if (const auto* device_id = document.find_node_base("DeviceID"))
        status.pIsAvailable = device_id->pIsAvailable;
    // The numbers are those of the service's availability field, which device_access_status reads
    // in the same sense: 0 unclear, 1 unreachable, 2 reachable.
    status.EnumEntries = {
        described_enum_entry("Discovered", 0, "Device was recently discovered, reachability is still unclear."),
        described_enum_entry("Unreachable", 1,
                             "The device is currently unreachable and has to reconfigured to be use able."),
        described_enum_entry("Reachable", 2, "The device is currently reachable."),
    };
    status.Value = decltype(status.Value)::from_link("DeviceReachableStatus_Register");
    auto& added = document.add(std::move(status));
    // The status belongs to the selected device, so it must be read again whenever the selector
    // changes.
    if (auto* selector = document.find<genicam_gen::Integer>("DeviceSelector"))
        selector->pSelected.push_back({"DeviceReachableStatus"});
    builder.add_to_category(added, "DeviceEnumeration", true);
}

// Runs when the StoreTLInterfaceGenICamDocument command is executed. It reads the document back
// through this module and stores it under the display name with "_TLInterface" appended, so an
// interface shown as "abc" gives "abc_TLInterface". An error from either step becomes the result
// of the command.
Error producer_interface_base::store_document()
{
    auto text = read_module_document(*this);
    if (!text)
        return text.error();
    return store_debug_document(get_global_property_store(), interface_info().display_name + "_TLInterface", *text);
}

// Returns the device that DeviceSelector points at, or GC_ERR_INVALID_INDEX if there is none, for
// instance with an empty device list. A caller can supply its own text for that case; null gives
// the default one.
Expected<GenTL::Producer::DeviceInfo> producer_interface_base::selected_device(const char* missing_text)
{
    auto selected = get_selected_device_info();
    if (!selected.device)
        return std::unexpected(Error(GenTL::GC_ERR_INVALID_INDEX,
                                     missing_text ? missing_text : "DeviceSelector >= iNumDevices"));
    return std::move(*selected.device);
}

// Combines the local selection with a fresh query to the service. The error is either the missing
// selection or the service's own failure, translated to a GenTL error.
Expected<gds_ipc_interface::device_dyn_info> producer_interface_base::selected_device_dyn_info(
    const char* missing_text)
{
    auto device = selected_device(missing_text);
    if (!device)
        return std::unexpected(device.error());
    auto dyn = remote_.call_expected<gds_ipc_interface::device_dyn_info>("get_device_dyn_info",
                                                                         std::string_view(device->id));
    if (!dyn)
        return GenTL::Producer::to_gentl_error(dyn.error());
    return std::move(*dyn);
}

// Entry point for the consumer's port reads. The work is in genicam_read_mem, which covers both
// local and service registers.
Error producer_interface_base::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return genicam_read_mem(iAddress, pBuffer, piSize);
}

Error producer_interface_base::Write(uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    return genicam_write_mem(iAddress, pBuffer, piSize);
}

// Serves one address space from two places. The local register map is tried first, and only an
// address it does not know goes to the service, whose registers the merged document describes. Any
// other result, success or failure, is final, so an error from a local register is not hidden by a
// second attempt.
Error producer_interface_base::genicam_read_mem(uint64_t address, void* buffer, size_t* length)
{
    // The class name is required here: a plain Read would call this class's override, which calls
    // this method again without end.
    Error local = InterfaceImpl::Read(address, buffer, length);
    if (local.code != GenTL::GC_ERR_INVALID_ADDRESS)
        return local;
    return forward_read_mem(remote_, address, buffer, length);
}

// The counterpart for writes, with the same rule. A write accepted or refused by a local register
// never reaches the service, so no write is carried out twice.
Error producer_interface_base::genicam_write_mem(uint64_t address, const void* buffer, size_t* length)
{
    Error local = InterfaceImpl::Write(address, buffer, length);
    if (local.code != GenTL::GC_ERR_INVALID_ADDRESS)
        return local;
    return forward_write_mem(remote_, address, buffer, length);
}

} // namespace gds_producer
