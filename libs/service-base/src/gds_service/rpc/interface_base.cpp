// The shared part of the remote interface object: notification ids, the
// message queue, the document plumbing and the technology-free defaults.
#include "gds_service/rpc/interface_base.h"

#include "gds_service/log_channel.h"
#include "gds_service/operation_not_supported.h"
#include "gds_service/rpc/access_rules.h"
#include "gds_service/rpc/adopted_firmware_uploads.h"
#include "gds_service/rpc/firmware_upload_op.h"
#include "gds_service/rpc/tl_document.h"
#include "gds_helper/log/log.h"

#include <algorithm>
#include <exception>

namespace gds_service::rpc {

namespace {

// Serves one client's interface object from two separately locked stores: upload records under
// operation_mutex_ and queued messages under message_mutex_. An upload goes through
// create_firmware_upload_op, start_firmware_upload_operation, progress reports and one finish
// call. A report changes the record under its guard, then queues a message that carries only an
// event id, and the client polls the progress and state calls for the values. Destroying a record
// joins its thread, so records are taken off the list under the guard but released after it.
constexpr std::uint32_t state_running = 1;
constexpr std::uint32_t state_success = 2;
constexpr std::uint32_t state_error = 3;

using upload_list = std::vector<std::shared_ptr<firmware_upload_op>>;

} // namespace

// The rights are read from the member, since the parameter has been moved from by then;
// privileged_ must stay declared after device_list_id_ for this.
interface_base::interface_base(notification_id_container device_list_id, notification_id_container message_id)
    : device_list_id_(std::move(device_list_id)), message_id_(std::move(message_id)),
      privileged_(is_privileged(device_list_id_.connection().get()))
{
}

interface_base::~interface_base()
{
    end_firmware_uploads();
}

std::vector<gds_ipc_interface::device_info> interface_base::enum_devices()
{
    // Asked for before the guard is taken, so upload reports and polls do not wait for the
    // adapter.
    std::vector<gds_ipc_interface::device_info> devices = fetch_device_list();
    upload_list dropped;
    {
        std::lock_guard lock(operation_mutex_);
        // Keeps a record that still runs or whose device is listed. With A running but unlisted, B
        // ended and listed, C ended and unlisted, A and B stay in order and C is dropped. A
        // partition, unlike remove_if, leaves the rejected records intact at the end, so they can
        // be moved out.
        const auto gone = std::stable_partition(uploads_.begin(), uploads_.end(), [&](const auto& op) {
            return op->state == state_running ||
                   std::any_of(devices.begin(), devices.end(),
                               [&](const auto& device) { return device.id == op->device_id; });
        });
        std::move(gone, uploads_.end(), std::back_inserter(dropped));
        // Only empty pointers are left in this range, so erasing them joins no thread under the
        // guard.
        uploads_.erase(gone, uploads_.end());
    }
    // `dropped` goes here, outside the guard: its records wait for their threads.
    return devices;
}

std::error_code interface_base::send_force_ip(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return not_supported();
}

std::error_code interface_base::send_action_cmd(std::uint32_t, std::uint32_t, std::uint32_t, bool, std::int64_t,
                                                std::uint32_t, std::uint32_t)
{
    return not_supported();
}

std::vector<gds_ipc_interface::device_event_entry> interface_base::get_event_messages()
{
    std::vector<gds_ipc_interface::device_event_entry> taken;
    std::lock_guard lock(message_mutex_);
    // The swap empties the queue in one step, so each message is handed out once; with nothing
    // queued the client gets an empty list.
    taken.swap(messages_);
    return taken;
}

gds_ipc_interface::interface_service_info interface_base::get_interface_service_info()
{
    gds_ipc_interface::interface_service_info info;
    info.device_list_notification_id = device_list_id_.id();
    info.event_notification_id = message_id_.id();
    return info;
}

std::string interface_base::genicam_document()
{
    return document_.xml_text();
}

std::expected<std::vector<std::byte>, std::error_code> interface_base::genicam_read_mem(std::uint64_t address,
                                                                                        std::uint64_t length,
                                                                                        std::uint32_t flags,
                                                                                        std::uint64_t)
{
    return read_document_registers(document_, address, length, flags);
}

std::expected<std::uint64_t, std::error_code> interface_base::genicam_write_mem(std::uint64_t address,
                                                                                std::span<const std::byte> data,
                                                                                std::uint32_t flags, std::uint64_t)
{
    return write_document_registers(document_, address, data, flags);
}

std::error_code interface_base::firmware_package_upload(std::string_view, std::span<const std::byte>,
                                                        std::string_view, std::uint32_t)
{
    return not_supported();
}

std::expected<gds_ipc_interface::firmware_update_progress, std::error_code> interface_base::
    firmware_package_upload_progress(std::string_view device_id)
{
    std::lock_guard lock(operation_mutex_);
    const auto found = std::find_if(uploads_.begin(), uploads_.end(),
                                    [&](const auto& op) { return op->device_id == device_id; });
    if (found == uploads_.end())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Text and percent are copied under one lock, so both come from the same state of the record.
    gds_ipc_interface::firmware_update_progress progress;
    progress.message = (*found)->message;
    // The record field is the percent's 32 bits: a client reads them back as
    // a signed value, so "no percent yet" (-1) arrives as -1.
    progress.progress_percent = static_cast<std::uint32_t>((*found)->percent);
    return progress;
}

std::expected<std::uint32_t, std::error_code> interface_base::firmware_package_upload_state_info(
    std::string_view device_id)
{
    std::lock_guard lock(operation_mutex_);
    const auto found = std::find_if(uploads_.begin(), uploads_.end(),
                                    [&](const auto& op) { return op->device_id == device_id; });
    // 0 differs from the running, success and error states (1, 2, 3), so a client can tell "no
    // upload" from each of them.
    return found == uploads_.end() ? 0U : (*found)->state;
}

std::shared_ptr<firmware_upload_op> interface_base::create_firmware_upload_op(std::string_view device_id,
                                                                             std::uint32_t flags)
{
    upload_list dropped;
    std::shared_ptr<firmware_upload_op> created;
    {
        std::lock_guard lock(operation_mutex_);
        const auto found = std::find_if(uploads_.begin(), uploads_.end(),
                                        [&](const auto& op) { return op->device_id == device_id; });
        if (found != uploads_.end()) {
            // A new record already has state 1, so it blocks a second upload for its device even
            // before its thread is started.
            if ((*found)->state == state_running)
                return nullptr;
            // An ended state does not mean an ended thread: finish_upload sets it from the upload
            // while the thread still runs. The pointer is moved out so that erase destroys nothing
            // but an empty one.
            dropped.push_back(std::move(*found));
            uploads_.erase(found);
        }
        // The earlier record for this device is gone by now, so the list holds at most one per
        // device and the lookups by id are unambiguous.
        created = std::make_shared<firmware_upload_op>(std::string(device_id), flags);
        uploads_.push_back(created);
    }
    // The replaced record waits for its thread here, outside the guard.
    return created;
}

std::error_code interface_base::start_firmware_upload_operation(firmware_upload_op& op, std::function<void()> upload)
{
    try {
        // Outside the guard: a report takes the record's lock, then the guard.
        op.attach_reporter(*this);
        // Only the thread that starts it writes `completion`; readers come
        // after the record has left the list.
        std::lock_guard lock(operation_mutex_);
        // The thread may start before this assignment is done; a report it makes then waits for
        // the guard until `completion` is set.
        op.completion = std::jthread([upload = std::move(upload), &op] {
            // An exception leaving `upload` would terminate the process, so it has to turn its own
            // failures into a finish call.
            upload();
            op.mark_ended();
        });
        return {};
    } catch (const std::system_error& error) {
        // The record is still listed in state 1 here and blocks its device until the caller
        // finishes it as failed.
        return error.code();
    }
}

void interface_base::notify_progress_state(firmware_upload_op& op, std::int32_t percent, std::string_view text)
{
    bool changed = false;
    {
        std::lock_guard lock(operation_mutex_);
        changed = record_progress_locked(op, percent, text);
    }
    // Announced after the guard is released, so the operation and message locks are never held
    // together.
    if (changed)
        announce_progress(op, percent, text);
}

void interface_base::finish_upload_success(firmware_upload_op& op)
{
    finish_upload(op, state_success, "Success");
}

void interface_base::finish_upload_failure(firmware_upload_op& op, std::uint32_t state, std::string_view message)
{
    // The state is stored as given: passing 1 would leave the record counting as running, and its
    // device could get no new upload.
    finish_upload(op, state, message);
}

void interface_base::finish_upload(firmware_upload_op& op, std::uint32_t state, std::string_view message)
{
    bool changed = false;
    {
        // State and final progress change together, so a client that sees
        // the final state also reads the final text.
        std::lock_guard lock(operation_mutex_);
        op.state = state;
        // The percent becomes 100 after a failure too, so only the state tells the two outcomes
        // apart.
        changed = record_progress_locked(op, 100, message);
    }
    if (changed)
        announce_progress(op, 100, message);
}

// The caller holds operation_mutex_. From 40 and "Writing", a report of (40, "") changes nothing
// and returns false, while (-1, "Verifying") replaces the text, keeps 40 and returns true.
bool interface_base::record_progress_locked(firmware_upload_op& op, std::int32_t percent, std::string_view text)
{
    bool changed = false;
    if (percent != -1 && percent != op.percent) {
        op.percent = percent;
        changed = true;
    }
    if (!text.empty() && text != op.message) {
        op.message = std::string(text);
        changed = true;
    }
    return changed;
}

void interface_base::announce_progress(const firmware_upload_op& op, std::int32_t percent, std::string_view text)
{
    namespace level = gds_helper::log::level;
    // Logs the report's own arguments, not the record, whose percent and text may not be read
    // without the guard; device_id is const and needs none.
    GDS_LOG(level::info, log_channel, "[{}] Firmware-upload: [{}] msg='{}'", op.device_id, percent, text);
    gds_ipc_interface::device_event_entry entry;
    entry.event_id = firmware_progress_event_id;
    post_interface_message(std::move(entry));
}

void interface_base::end_firmware_uploads()
{
    upload_list dropped;
    {
        std::lock_guard lock(operation_mutex_);
        // The swap leaves the list empty, so when a derived destructor has already called this,
        // the base destructor's call finds no records.
        dropped.swap(uploads_);
    }
    // Outside the guard (a report takes it): no report reaches this object
    // any more, and the uploads that still run go to the service, so this
    // object goes now rather than when they end.
    for (const std::shared_ptr<firmware_upload_op>& op : dropped)
        op->detach_reporter();
    // Comes after every detach, because the list is given away here and this object could no
    // longer reach the records.
    adopt_firmware_uploads(std::move(dropped));
}

void interface_base::genicam_add_items(genicam_gen::document_registry_generator&) {}

void interface_base::post_interface_message(gds_ipc_interface::device_event_entry entry)
{
    {
        std::lock_guard lock(message_mutex_);
        messages_.push_back(std::move(entry));
        // With 1024 messages queued, the next push makes 1025, the 512 oldest go and 513 remain,
        // the new one among them.
        if (messages_.size() > max_queued_messages)
            messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(dropped_messages));
    }
    // Raised after the push, so a client that wakes and fetches at once finds the message.
    message_id_.raise();
}

void interface_base::build_interface_document(const service_static_info& info, bool build)
{
    if (!build)
        return;
    document_ = build_tl_document(info, "InterfacePort", "TLInterface-merge",
                                  "Service GenICam document for TLInterface",
                                  [this](genicam_gen::document_registry_generator& generator) {
                                      // A virtual call: made during this base's own constructor it
                                      // would reach the empty version above, so the build has to
                                      // be started from the concrete class.
                                      genicam_add_items(generator);
                                  });
}

} // namespace gds_service::rpc
