// The USB3 Vision interface object's devices, device functions and document.
#include "u3vdrv_service/interface_impl.h"

#include "gds_service/access_mode.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/rpc/firmware_upload_op.h"
#include "gds_service/rpc/guarded_register.h"
#include "gds_service/service_instance.h"
#include "gds_service/unix/peer_file_access.h"
#include "ipc_rpc/current_caller.h"
#include "ipc_rpc/rpc_connection_client.h"
#include "ipc_rpc/rpc_error_category.h"
#include "genicam_gen/category.h"
#include "genicam_gen/document_registry_generator.h"
#include "genicam_gen/register_nodes.h"
#include "genicam_gen/value_nodes.h"
#include "u3v_device/adapter.h"
#include "u3v_device/u3v_device_ref.h"
#include "libtrel/firmware_upload.h"
#include "libtrel/firmware_upload_state.h"
#include "u3v_device/u3v_device_base.h"
#include "u3vdrv_service/device_impl.h"
#include "u3vdrv_service/firmware_override_id.h"
#include "u3vdrv_service/log_channel.h"
#include "u3vdrv_service/write_fwd.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace u3vdrv_service {

namespace {

using GenICam::NameSpace_t;
using GenICam::Visibility_t;
using GenICam::YesNo_t;

// The one function name handled specially here: it brings the USB node check before the adapter is
// asked and the warning after a refusal. Other names go to the adapter without either.
constexpr std::string_view function_device_reset = "device-reset";

// The object's address serves as its key in the adapter's listener list. It is unique among living
// objects, so the constructor and destructor, which both compute it from this, add and remove the
// same entry.
std::uint64_t listener_key(const interface_impl* object)
{
    return reinterpret_cast<std::uintptr_t>(object);
}

std::error_code invalid_argument()
{
    return std::make_error_code(std::errc::invalid_argument);
}

// Works for any node type with these fields; here a Boolean and a Category. Both end up in the
// Custom name space with Expert visibility.
template <class Node>
void describe(Node& node, std::string name, std::string display_name, std::string text)
{
    node.Name = std::move(name);
    node.NameSpace = NameSpace_t::Custom;
    // Copied before the next line moves text away. In the other order the tooltip would be taken
    // from a moved-from string.
    node.ToolTip = text;
    node.Description = std::move(text);
    node.DisplayName = std::move(display_name);
    node.Visibility = Visibility_t::Expert;
}

} // namespace

// The adapter parameter is moved into adapter_ in the initialiser list, so the body must go
// through adapter_; the parameter is null by then.
interface_impl::interface_impl(gds_service::notification_id_container device_list_id,
                               gds_service::notification_id_container message_id,
                               std::shared_ptr<u3vdrv::adapter> adapter)
    : interface_base(std::move(device_list_id), std::move(message_id)), adapter_(std::move(adapter))
{
    // The callback holds a plain this, so the entry must not outlive the object; the destructor
    // removes it under the same key.
    adapter_->device_listeners().add(listener_key(this), [this] { this->device_list_id().raise(); });
    // Built in this constructor's body because genicam_add_items reads adapter_, and a virtual
    // call made from the base constructor would not reach this class's override.
    build_interface_document(gds_service::service_description(), true);
}

interface_impl::~interface_impl()
{
    // Called here, while this class's members still exist; the base destructor runs only after
    // they are gone.
    end_firmware_uploads();
    adapter_->device_listeners().remove(listener_key(this));
}

std::vector<gds_ipc_interface::device_info> interface_impl::fetch_device_list()
{
    return adapter_->get_device_info_list();
}

// Finds the camera, checks the client's right to its node, builds the client's device object,
// takes the requested access and hands over the property block, in that order. The object is
// returned only when every step succeeded, and the hold is recorded last, so failed opens leave no
// entry in holds_.
std::expected<std::shared_ptr<gds_ipc_interface::device_service>, std::error_code> interface_impl::open_device(
    std::string_view device_id, std::uint32_t access_mode)
{
    const auto device = adapter_->find_device(device_id);
    if (!device)
        return std::unexpected(device.error());
    // The lookup has two ways to fail: an error, passed on unchanged above, or a null pointer,
    // which becomes invalid_argument.
    if (!*device)
        return std::unexpected(invalid_argument());
    // Checked before ids are allocated or an object is made, so a refused client costs nothing
    // more.
    if (const std::error_code refused = check_node_access(**device, "an open"))
        return std::unexpected(refused);

    const auto connection = device_list_id().connection();
    auto lost_id = gds_service::notification_id_container::allocate(connection);
    auto event_id = gds_service::notification_id_container::allocate(connection);
    if (!lost_id || !event_id)
        return std::unexpected(ipc_rpc::make_error_code(ipc_rpc::status::resource_exhausted));
    // Must be owned by a shared_ptr, because device_impl calls shared_from_this when it creates a
    // stream channel. The weak reference to this interface does not keep it alive.
    auto opened = std::make_shared<device_impl>(std::move(*lost_id), std::move(*event_id), *device,
                                                weak_from_this());
    // A refusal drops the new object, whose destructor gives back what it took.
    if (const std::error_code refused = opened->set_access_mode(access_mode))
        return std::unexpected(refused);
    // The block goes to this client only, once it holds the camera.
    if (const std::error_code failed = opened->hand_property_block(*connection))
        return std::unexpected(failed);
    {
        std::lock_guard lock(holds_mutex_);
        // Entries are weak, so a closed camera leaves an expired one behind. Clearing them at each
        // successful open keeps the list from growing with every open and close.
        std::erase_if(holds_, [](const auto& hold) { return hold.second.expired(); });
        holds_.emplace_back(std::string(device_id), opened->token());
    }
    return opened;
}

std::expected<gds_ipc_interface::device_dyn_info, std::error_code> interface_impl::get_device_dyn_info(
    std::string_view device_id)
{
    return adapter_->get_device_dyn_info(device_id);
}

// Collects the tokens by which this client still holds the camera; a camera opened twice gives
// two. The result owns the tokens, so they stay alive while the adapter compares them, after the
// mutex is released.
std::vector<gds_service::client_token> interface_impl::holds_of(std::string_view device_id) const
{
    std::vector<gds_service::client_token> mine;
    std::lock_guard lock(holds_mutex_);
    for (const auto& hold : holds_)
        if (hold.first == device_id)
            if (gds_service::client_token token = hold.second.lock())
                mine.push_back(std::move(token));
    return mine;
}

// An empty code means the client may go on. The service opens the node with its own rights, so the
// client's rights have to be asked for separately. The text in what only names the refused action
// in the log.
std::error_code interface_impl::check_node_access(const u3vdrv::u3v_device_ref& device, std::string_view what) const
{
    const auto connection = device_list_id().connection();
    const std::optional<ipc_rpc::impl_linux::peer_credentials> peer =
        connection ? connection->peer_credentials() : std::nullopt;
    // Without credentials nothing can be checked, so the answer is a refusal.
    if (!peer)
        return std::make_error_code(std::errc::operation_not_permitted);
    // Root passes before the node is looked at, so for root a missing node is not reported here.
    if (peer->uid == 0)
        return {};
    // A camera without a node, or whose node is not there any more, has left.
    const std::string node = device.get_usb_node_path();
    if (node.empty())
        return std::make_error_code(std::errc::no_such_device);
    const std::error_code refused = unix::peer_may_read_and_write(*peer, node);
    if (!refused)
        return {};
    // The node can vanish between the path lookup and the check; that counts as a camera that
    // left, not as a refusal, and is not logged.
    if (refused == std::errc::no_such_file_or_directory)
        return std::make_error_code(std::errc::no_such_device);
    GDS_LOG_LIMITED(gds_helper::log::level::warn, log_channel,
                    "Refused {} of {} to client '{}': it may not read and write {}, the camera's USB device ({}).",
                    what, device.get_id(), ipc_rpc::get_current_caller_id(), node, refused.message());
    // Any other cause reaches the client as operation_not_permitted: a permission_denied from the
    // file check, for example, is changed to it, while the log line above keeps the original
    // message.
    return refused == std::errc::operation_not_permitted ? refused
                                                         : std::make_error_code(std::errc::operation_not_permitted);
}

std::error_code interface_impl::execute_device_function(std::string_view device_id, std::string_view function_name)
{
    if (function_name == function_device_reset) {
        const auto device = adapter_->find_device(device_id);
        // A failed lookup is not answered here; the adapter call below gets the same id and gives
        // the result.
        if (device && *device)
            if (const std::error_code refused = check_node_access(**device, "a reset"))
                return refused;
    }
    // A reset drops the camera under every holder: the caller must hold it
    // with write access and no other client may hold it at all. The adapter
    // checks that together with the reset, so no open lands in between.
    const std::error_code result = adapter_->execute_device_function(device_id, function_name, holds_of(device_id));
    // A refusal by the node check has already returned and logged itself, so this warning covers
    // only the adapter's own permission_denied.
    if (function_name == function_device_reset && result == std::errc::permission_denied)
        GDS_LOG_LIMITED(
            gds_helper::log::level::warn, log_channel,
            "Refused 'device-reset' of {} to client '{}': it needs write access and no other client may hold "
            "the camera.",
            device_id, ipc_rpc::get_current_caller_id());
    return result;
}

// An empty code means only that the upload has started; progress and outcome follow through the
// record. Checks that need no clean-up come first, then the record, then exclusive access, then
// the thread, and each failure undoes just what was taken before it.
std::error_code interface_impl::firmware_package_upload(std::string_view device_id,
                                                        std::span<const std::byte> package,
                                                        std::string_view override_id, std::uint32_t flags)
{
    namespace level = gds_helper::log::level;
    using usbfirmware_update::upload_state;
    // An empty text or "0" gives 0, meaning no override; "12ab" gives 12; "70000" is above 65535
    // and is refused as out-of-range.
    const auto override_product = parse_override_id(override_id);
    if (!override_product) {
        GDS_LOG_LIMITED(level::error, log_channel, "Failed to parse override_id '{}' with err: {}", override_id,
                        override_product.error());
        return invalid_argument();
    }
    // A token of its own makes the upload a separate holder from the device objects this client
    // may have open.
    const gds_service::client_token token = gds_service::make_client_ownership_token();
    const auto device = adapter_->find_device(device_id);
    if (!device)
        return device.error();
    if (!*device)
        return invalid_argument();
    if (const std::error_code refused = check_node_access(**device, "a firmware upload"))
        return refused;

    // Null means an upload for this camera is already running. Once the record exists, every
    // failure below has to finish it.
    const std::shared_ptr<gds_service::rpc::firmware_upload_op> op = create_firmware_upload_op(device_id, flags);
    if (!op) {
        GDS_LOG_LIMITED(level::error, log_channel, "Firmware upload for {} already running.", device_id);
        return std::make_error_code(std::errc::device_or_resource_busy);
    }

    std::uint16_t product_id = *override_product;
    // Without an override the id comes from the open camera. If the camera is not open, 0 is
    // passed on to the package preparation.
    if (product_id == 0) {
        if (const auto open = (*device)->get_open_device())
            product_id = (*open)->product_id();
    }
    // The upload is one more client of the camera: it needs the camera to
    // itself, so it never flashes a camera another client holds.
    if (const std::error_code refused = (*device)->set_mode(token, gds_service::access_mode::write_exclusive)) {
        // No access was gained at this point, so the record is finished directly instead of
        // through give_up.
        finish_upload_failure(*op, static_cast<std::uint32_t>(upload_state::error), refused.message());
        return refused;
    }

    // From here on the record must end whatever happens, and the access go
    // back before it does.
    const auto give_up = [&](std::uint32_t state, std::string_view message) {
        (void)(*device)->set_mode(token, gds_service::access_mode::none);
        finish_upload_failure(*op, state, message);
    };
    try {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
        // Prepared before the thread starts, so an unusable package is answered in this call as
        // invalid_argument, with the detail in the record.
        auto prepared = usbfirmware_update::create_model_upload_data(bytes, product_id);
        if (!prepared) {
            give_up(static_cast<std::uint32_t>(usbfirmware_update::upload_state_for_status(prepared.error().code)),
                    prepared.error().message);
            return invalid_argument();
        }

        // Keeps the prepared upload and the device reference together for as long as the thread
        // needs them.
        auto data = std::make_shared<firmware_upload_data>(firmware_upload_data{std::move(*prepared), *device});
        // The record outlives the thread (its destructor waits for it), so
        // the upload only borrows it; this object may go first (its client
        // left), so the upload reaches it only through the record's reports.
        gds_service::rpc::firmware_upload_op* record = op.get();
        // Captures no this, since the interface object may be gone while the upload runs. It is
        // mutable because it resets data itself.
        const std::error_code started = start_firmware_upload_operation(*op, [data, token, record]() mutable {
            std::pair<std::uint32_t, std::string> outcome;
            // Both handlers turn an exception into an error outcome, so the steps after them still
            // run: access back, data dropped, then the record ended. A client told of the end thus
            // finds the exclusive access already given up.
            try {
                outcome = firmware_package_upload_func(*record, *data);
            } catch (const std::exception& error) {
                outcome = {static_cast<std::uint32_t>(upload_state::error), error.what()};
            } catch (...) {
                outcome = {static_cast<std::uint32_t>(upload_state::error), "Unknown error."};
            }
            (void)data->device->set_mode(token, gds_service::access_mode::none);
            data.reset();
            record->report([&](gds_service::rpc::interface_base& to) {
                if (outcome.first == static_cast<std::uint32_t>(upload_state::success))
                    to.finish_upload_success(*record);
                else
                    to.finish_upload_failure(*record, outcome.first, outcome.second);
            });
        });
        // The thread did not take over, so access and record are still this call's to end.
        if (started)
            give_up(static_cast<std::uint32_t>(upload_state::error), started.message());
        return started;
    } catch (const std::exception& error) {
        give_up(static_cast<std::uint32_t>(upload_state::error), error.what());
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

// Runs on the upload's thread and uses only its two arguments, never an interface object. It
// returns the final state and a message, which is empty on success.
std::pair<std::uint32_t, std::string> interface_impl::firmware_package_upload_func(
    gds_service::rpc::firmware_upload_op& op, firmware_upload_data& data)
{
    // The writer is told of a dry run by one bit of the flags the client passed when it started
    // the upload.
    write_fwd writer(data.device, (op.flags & gds_service::rpc::firmware_upload_op::dry_run_flag) != 0);
    const usbfirmware_update::upload_progress_callback progress = [&op](std::int32_t percent,
                                                                        std::string_view text) {
        op.report([&](gds_service::rpc::interface_base& to) { to.notify_progress_state(op, percent, text); });
    };
    const usbfirmware_update::upload_status status = data.upload->upload(writer, progress);
    const usbfirmware_update::upload_state state = usbfirmware_update::upload_state_for_status(status.code);
    if (state == usbfirmware_update::upload_state::success)
        return {static_cast<std::uint32_t>(state), std::string()};
    return {static_cast<std::uint32_t>(state), status.message};
}

void interface_impl::genicam_add_items(genicam_gen::document_registry_generator& generator)
{
    genicam_gen::IntReg reg;
    reg.Name = "DiscoverEnable_Register";
    // reg is moved from here, so the name and length are taken from the stored node afterwards.
    // The reference also ties the guarded functions to that node.
    genicam_gen::IntReg& stored = generator.add(std::move(reg));
    genicam_gen::set_default_length(stored, 1);
    // The switch belongs to the adapter: every client's interface object of
    // this bus reads and writes the same flag.
    const std::weak_ptr<u3vdrv::adapter> adapter = adapter_;
    // Read once while the document is built; the guard keeps using this value for the document's
    // lifetime.
    const bool privileged = client_privileged();
    gds_service::rpc::add_guarded_func_rw<bool>(
        generator.register_map(), stored, gds_service::rpc::document_name::interface,
        [privileged] { return gds_service::rpc::client_rights{gds_service::access_mode::none, privileged}; },
        [adapter](bool& value) {
            const auto held = adapter.lock();
            // Reads as false once the adapter is gone.
            value = held && held->discovery_enabled();
            return std::error_code();
        },
        [adapter](bool value) {
            // With the adapter gone the write has no effect and still returns no error.
            if (const auto held = adapter.lock())
                held->set_discovery_enabled(value);
            return std::error_code();
        });

    genicam_gen::Boolean feature;
    describe(feature, "DiscoverEnable", "Discover Enable", "Enables/Disables device discovery on this interface.");
    feature.Streamable = YesNo_t::Yes;
    // Linked by the register's name, so reading or setting the feature runs the guarded functions
    // above.
    feature.Value = genicam_gen::value_or_link<bool>::from_link(stored.Name);
    generator.add(feature);

    genicam_gen::Category category;
    describe(category, "InterfaceControl", "Interface Settings", "Settings for this hardware interface.");
    category.add_feature({"DiscoverEnable"});
    generator.add(std::move(category));
    // The category has to hang from the root category for a client walking the feature tree to
    // reach it.
    generator.root_category()->add_feature({"InterfaceControl"});
}

} // namespace u3vdrv_service
