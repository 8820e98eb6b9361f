// Connecting to the service and answering the system module from it.
#include "gds_gentl_producer/producer_system_base.h"

#include "gds_gentl_producer/debug_document_path.h"
#include "gds_gentl_producer/module_document.h"
#include "gds_gentl_producer/producer_globals.h"
#include "gds_gentl_producer/service_register_forwarding.h"
#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/log/logging_state.h"
#include "gds_helper/process_info.h"
#include "gds_service/log_level_enum_entries.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "gentl_producer/ErrorTranslation.h"
#include "genicam_gen/category.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/value_nodes.h"
#include "img_pipe/dutils_work_pool.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_rpc/rpc_function_registrar.h"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>

namespace gds_producer {

namespace {

namespace log = gds_helper::log;
using GenTL::Error;
using GenTL::Expected;

constexpr std::size_t executor_threads = 4;

// The systems alive in the process: the last one to go releases the image
// pipeline's shared worker pool, so no producer thread outlives GCCloseLib.
std::mutex live_systems_mutex;
// Guarded by live_systems_mutex. The constructor counts up and the destructor down, so with two
// systems alive the first to go takes it from 2 to 1 and leaves the worker pool alone.
std::size_t live_systems = 0;

GenTL::Producer::InterfaceInfo to_interface_info(const gds_ipc_interface::interface_info& record)
{
    const auto& block = record.network_block;
    GenTL::Producer::InterfaceInfo info;
    info.id = record.id;
    info.display_name = record.display_name;
    info.tl_type = record.tl_type;
    info.mac_address = static_cast<int64_t>(block.value_0);
    // One 64-bit value carries two fields: the low half is the address, the high half the mask.
    // For example 0xFFFFFF0011223344 gives the address 0x11223344 and the mask 0xFFFFFF00.
    info.default_ip_address = static_cast<uint32_t>(block.value_1);
    info.default_subnet_mask = static_cast<uint32_t>(block.value_1 >> 32);
    info.default_gateway = block.value_2;
    // The counts come from the service: never beyond the 16 places they index.
    const auto addresses = std::min<std::size_t>(block.address_count, block.addresses.size());
    info.gateways.assign(block.addresses.begin(), block.addresses.begin() + static_cast<std::ptrdiff_t>(addresses));
    // Capped separately from the gateways, since the two counts are independent: a pair_count of
    // 20 over 16 places copies 16 subnets, and a count of 0 leaves the list empty.
    const auto pairs = std::min<std::size_t>(block.pair_count, block.pairs.size());
    for (std::size_t i = 0; i < pairs; ++i)
        info.subnets.push_back({block.pairs[i].first, block.pairs[i].second});
    return info;
}

// Backs the read side of the log level register. Without a logger it reports off, so the register
// always has a level to return.
int main_logger_level()
{
    const auto logger = log::get_logger(log::channel::def);
    return logger ? static_cast<int>(logger->level()) : log::level::off;
}

} // namespace

// Members are built in the order the class declares them, so pool_ exists before registry_ takes
// it, and registry_ before the entry that refers to it. Nothing is connected yet; that is left to
// connect_to_service. The count rises in the body, after the members are built, so a member that
// throws leaves it unchanged.
producer_system_base::producer_system_base(const GenTL::Producer::TransportLayerInfo& info)
    : SystemImpl(info),
      pool_(ipc_rpc::make_executor_thread_pool(info.id + "-pool-", executor_threads)),
      registry_(pool_),
      interface_list_entry_(registry_)
{
    std::lock_guard lock(live_systems_mutex);
    ++live_systems;
}

producer_system_base::~producer_system_base()
{
    // Interfaces go first because they keep a reference to this system and use its registry and
    // connection, all of which are still intact here.
    CloseAllInterfaces();
    {
        // Pairs with the lock in executor_pool(): a concurrent caller gets either a reference that
        // keeps the pool alive or null. Only this system's reference is dropped; the client still
        // holds its own.
        std::lock_guard lock(pool_mutex_);
        pool_.reset();
    }
    {
        // Under the count's lock: a system made meanwhile must not see its
        // streams' pool go. A stream that still holds the pool keeps it until
        // it ends; the workers are joined with the last reference.
        std::lock_guard lock(live_systems_mutex);
        if (--live_systems == 0)
            img_pipe::set_shared_work_pool({});
    }
    // The handler calls back into this object, and the release waits for one that is running, so
    // it has to come before the members it could reach are taken down.
    interface_list_entry_.release();
    // The registry was given the pool on construction and must let go of it here; otherwise the
    // client would not hold the last reference when it is replaced below.
    registry_.forget_pool();
    remote_system_ = {};
    connection_.reset();
    // The client's receive thread dispatches into the registry: it is joined
    // here, before the registry (a member) goes. The client held the last
    // reference to the pool, whose threads are joined with it.
    client_ = ipc_rpc::client::client_instance();
}

// Returns a copy of the pointer, so the pool outlives the lock for as long as the caller keeps it.
// Callers must check for null, which they get once destruction has begun.
std::shared_ptr<ipc_rpc::executor_thread_pool_interface> producer_system_base::executor_pool() const
{
    std::lock_guard lock(pool_mutex_);
    return pool_;
}

// An override fills the registrar before the connection is opened, so the function tables are
// complete by the time the service can call. It runs from connect_to_service rather than the
// constructor, where a subclass's override would not be reached.
void producer_system_base::register_rpc_functions(ipc_rpc::rpc_function_registrar&) {}

// Works in three steps: open the connection, have the service create a system object, then
// subscribe to interface-list changes. The enumeration, open, settings and forwarded register
// calls all go through remote_system_, so this must succeed before any of them is used. A failure
// in the second step leaves connection_ set and remote_system_ empty; the destructor handles both.
Error producer_system_base::connect_to_service(const ipc_rpc::service_id& service, std::string_view service_program)
{
    // Tells apart several processes that use the same producer: an id of "abc" in process 4711
    // becomes "abc [pid=4711]".
    const std::string client_id = fmt::format("{} [pid={}]", transport_layer_info().id, gds_helper::get_process_id());
    ipc_rpc::rpc_function_registrar registrar;
    register_rpc_functions(registrar);
    auto connected = client_.connect(
        client_id, service, registrar.tables(), pool_,
        [this](uint64_t id) {
            // This id is reserved for the callback below, which reports the lost connection. The
            // same number arriving from the service is dropped, so handlers for a lost service run
            // only on a real loss.
            if (id != service_lost_notification_id)
                registry_.dispatch(id);
        },
        [this] { registry_.dispatch(service_lost_notification_id); });
    // A service that closes the socket before its announce runs and turned
    // this client away: at its limit of connections, or while it stops. The
    // socket path is left out: the service answered there, so it is right.
    if (!connected && connected.error() == ipc_rpc::make_error_code(ipc_rpc::status::connection_closed))
        return {GenTL::GC_ERR_ACCESS_DENIED,
                "Failed to connect to service: the service is running but closed the connection. This user may "
                "hold its limit of {} connections (close systems its processes keep open), or it is stopping; its "
                "log names the reason (journalctl -u {})",
                ipc_rpc::resource_limits{}.max_connections_per_uid, service_program};
    // The socket took the connection but nothing answered in time: the
    // service runs, stuck or overloaded (stopped by a debugger, say), which
    // a restart mends; asking whether it runs would send the user astray.
    if (!connected && connected.error() == std::errc::timed_out)
        return {GenTL::GC_ERR_ACCESS_DENIED,
                "Failed to connect to service via service-pipe '{}': the service accepted the connection but did "
                "not answer in time, so it runs but does not respond (stuck, overloaded or held by a debugger). "
                "Restart it (systemctl restart {}) and try again; its log may name the cause (journalctl -u {})",
                service.path, service_program, service_program};
    // Most often no service runs (not installed, stopped, or of another
    // version): the text says where to look.
    if (!connected)
        return {GenTL::GC_ERR_ACCESS_DENIED,
                "Failed to connect to service via service-pipe '{}'. CTI version '{}'. Is the service running? "
                "(systemctl status {})",
                service.path, transport_layer_info().version, service_program};
    // All failures have returned by now. The two specific causes are tested before the general
    // one, which would otherwise swallow them and give the less helpful text.
    connection_ = *connected;

    // Object 0 can be addressed before anything has been created on the service. Its reply carries
    // the number of the new system object, which later calls are addressed to.
    const ipc_rpc::client_object_handle global(connection_, 0);
    auto reply = global.call_raw("create_service_instance", {});
    if (!reply) {
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed to execute create function ec: '{}'",
                        reply.error());
        return GenTL::Producer::translate_error_code(reply.error());
    }
    // Decoded apart from the call so that the two failures stay distinct: a failed call keeps its
    // translated error, while an answer that cannot be read becomes GC_ERR_NO_DATA.
    const auto handle = ipc_rpc::client_object_handle::decode_reply<uint64_t>(*reply);
    if (!handle) {
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed to deserialize create function result.");
        return {GenTL::GC_ERR_NO_DATA, "Failed to deserialize create function result."};
    }
    remote_system_ = ipc_rpc::client_object_handle(connection_, *handle);

    // Optional: if the service gives no id, the connection still counts as successful and only the
    // change notification is absent.
    if (const auto list_id = remote_system_.call<uint64_t>("get_interface_list_notification_id"))
        interface_list_entry_.register_for_pool(*list_id, [this] { fire_interface_list_changed(); });
    return {};
}

// Asks the service anew on each call and keeps no copy here. A failed call returns an error rather
// than an empty list, so a consumer can tell it from a service without interfaces.
Expected<std::vector<GenTL::Producer::InterfaceInfo>> producer_system_base::EnumInterfacesImpl(uint64_t)
{
    auto records = remote_system_.call<std::vector<gds_ipc_interface::interface_info>>("enum_interfaces");
    if (!records) {
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed call to enum_interfaces ec: '{}'",
                        records.error());
        return GenTL::Producer::to_gentl_error(records.error());
    }
    std::vector<GenTL::Producer::InterfaceInfo> list;
    list.reserve(records->size());
    for (const auto& record : *records)
        list.push_back(to_interface_info(record));
    return list;
}

Expected<std::shared_ptr<GenTL::Producer::IInterface>> producer_system_base::OpenInterfaceImpl(
    const GenTL::Producer::InterfaceInfo& info)
{
    // The service finds the interface by its id alone; the rest of info is only passed to
    // create_interface. The number it returns is turned into a handle and moved to the subclass,
    // which builds the interface around it.
    auto handle = remote_system_.call_expected<uint64_t>("open_interface", std::string_view(info.id));
    if (!handle) {
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed call to open_interface ec: '{}'",
                        handle.error());
        return GenTL::Producer::to_gentl_error(handle.error());
    }
    return create_interface(info, remote_system_.adopt(*handle));
}

// Local registers and features are added first, then the service's document is handed over for
// merging. If it cannot be fetched, the failure is only logged, and the system still gets a
// document with the producer's own features.
void producer_system_base::build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    SystemImpl::build_register_map(builder);
    add_genicam_debug(builder);
    auto document = remote_system_.call<std::string>("genicam_document");
    if (document)
        builder.merge_xml = std::move(*document);
    else
        GDS_LOG_LIMITED(log::level::error, log::channel::def, "Failed to execute get_genicam_string function ec: '{}'",
                        document.error());
}

// Each feature needs a register in the builder and a node that links to it by name. The category
// then lists the nodes by name, and the root lists the category; a name that differs in one of
// these places breaks the chain.
void producer_system_base::add_genicam_debug(GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    auto describe = [](genicam_gen::node_base& node, const char* name, const char* tool_tip, const char* description,
                       const char* display_name) {
        node.Name = name;
        node.NameSpace = GenICam::NameSpace_t::Custom;
        node.ToolTip = tool_tip;
        node.Description = description;
        node.DisplayName = display_name;
        node.Visibility = GenICam::Visibility_t::Guru;
    };
    auto& document = builder.document();

    // The register is spelled "TLsystem" but the feature "TLSystem". The link below must repeat
    // the register's spelling exactly.
    builder.add_command("StoreTLsystemGenICamDocument_Register", [this] { return store_document(); });
    genicam_gen::Command store;
    describe(store, "StoreTLSystemGenICamDocument", "Stores the transport layer system GenICam document.",
             "Stores the transport layer system GenICam document. On Windows this opens a FileSave dialog, on Linux "
             "the file is stored in std::filesystem::current_path().",
             "Store TL System GenICam Document");
    store.Value = decltype(store.Value)::from_link("StoreTLsystemGenICamDocument_Register");
    // The value a client writes to the register when it executes the command.
    store.CommandValue = decltype(store.CommandValue)::from_value(1);

    // Both callbacks look the logger up on each access and capture nothing. The logger belongs to
    // the process, so a change takes effect at once for all systems in it.
    builder.add_read_write_uint32(
        "ProducerLogLevel_Register",
        [](uint32_t& value) -> Error {
            value = static_cast<uint32_t>(main_logger_level());
            return {};
        },
        [](uint32_t value) -> Error {
            // Accepts 0 up to and including off, which keeps the enum cast below in range. The
            // value is unsigned, so a client's -1 arrives as 4294967295 and is refused.
            if (value > static_cast<uint32_t>(log::level::off))
                return {GenTL::GC_ERR_INVALID_VALUE, std::string()};
            if (const auto logger = log::get_logger(log::channel::def))
                logger->set_level(static_cast<spdlog::level::level_enum>(value));
            return {};
        });
    genicam_gen::Enumeration level;
    describe(level, "ProducerLogLevel", "Controls the log level of the GenTL producer shared object.",
             "Controls the log level of the GenTL producer shared object.", "Producer Log Level");
    level.EnumEntries = gds_service::make_log_level_enum_entries();
    level.Value = decltype(level.Value)::from_link("ProducerLogLevel_Register");
    document.add(std::move(level));
    document.add(std::move(store));

    genicam_gen::Category category;
    describe(category, "DebugCategory", "Debug Category", "Debug Category", "Debug Category");
    category.add_feature({"ProducerLogLevel"});
    category.add_feature({"StoreTLSystemGenICamDocument"});
    document.add(std::move(category));
    // Browsers walk the document from the root, so without this entry the nodes would exist but
    // not be listed. The root may be absent, hence the check.
    if (auto* root = document.root_category())
        root->add_feature({"DebugCategory"});
}

Error producer_system_base::store_document()
{
    auto text = read_module_document(*this);
    if (!text)
        return text.error();
    // The suffix marks the text as the system module's: a display name of "abc" gives
    // "abc_TLSystem".
    return store_debug_document(get_global_property_store(), transport_layer_info().display_name + "_TLSystem",
                                *text);
}

Error producer_system_base::Read(uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    return genicam_read_mem(iAddress, pBuffer, piSize);
}

Error producer_system_base::Write(uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    return genicam_write_mem(iAddress, pBuffer, piSize);
}

Error producer_system_base::genicam_read_mem(uint64_t address, void* buffer, size_t* length)
{
    // The qualified call is essential: a plain Read would go to the override above, which calls
    // this method again without end.
    Error local = SystemImpl::Read(address, buffer, length);
    // Only an invalid address means that the register is not the producer's own. Success and any
    // other local error are final, so a refused local access is not retried at the service.
    if (local.code != GenTL::GC_ERR_INVALID_ADDRESS)
        return local;
    return forward_read_mem(remote_system_, address, buffer, length);
}

Error producer_system_base::genicam_write_mem(uint64_t address, const void* buffer, size_t* length)
{
    // Same rule as for reads: a write that a local register rejects for its value, say, must not
    // reach the service as well.
    Error local = SystemImpl::Write(address, buffer, length);
    if (local.code != GenTL::GC_ERR_INVALID_ADDRESS)
        return local;
    return forward_write_mem(remote_system_, address, buffer, length);
}

// The output is assigned only on success, so a default the caller put in value survives an error.
// The integer and double readers keep the same rule.
std::error_code producer_system_base::read_string(std::string_view key, std::string& value) const
{
    auto reply = remote_system_.call_expected<std::string>("property_store_read_string", key);
    if (!reply)
        return reply.error();
    value = std::move(*reply);
    return {};
}

std::error_code producer_system_base::read_int64(std::string_view key, int64_t& value) const
{
    auto reply = remote_system_.call_expected<int64_t>("property_store_read_int64", key);
    if (!reply)
        return reply.error();
    value = *reply;
    return {};
}

std::error_code producer_system_base::read_double(std::string_view key, double& value) const
{
    auto reply = remote_system_.call_expected<double>("property_store_read_double", key);
    if (!reply)
        return reply.error();
    value = *reply;
    return {};
}

// A failed call counts as "no entry", so false does not prove that the service lacks the key. The
// read methods return the error itself.
bool producer_system_base::has_entry(std::string_view key) const
{
    return remote_system_.call<bool>("property_store_has_entry", key).value_or(false);
}

// Nested stores are not offered over this connection: the result is null for every key, and
// callers must check it.
std::shared_ptr<gds_helper::property_store_ro> producer_system_base::get_sub_store(std::string_view) const
{
    return nullptr;
}

} // namespace gds_producer
