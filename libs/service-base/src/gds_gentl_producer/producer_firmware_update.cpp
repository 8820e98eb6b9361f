// The firmware-update features' handlers: choosing a package, starting the
// upload in the service and polling its state and progress.
#include "gds_gentl_producer/producer_firmware_update.h"

#include "gds_gentl_producer/producer_interface_base.h"
#include "gds_helper/file_io.h"
#include "gds_shared/gds_ipc_interface/service_records.h"
#include "gentl_producer/ErrorTranslation.h"
#include "ipc_rpc/client/client_object_handle.h"

#include <system_error>

namespace gds_producer {

namespace {

using GenTL::Error;

constexpr const char* no_device_for_upload = "No device selected to upload firmware package to.";
// Shared by the state query and both progress queries.
constexpr const char* no_device_for_state = "No device selected to get the firmware upload state.";

/// The written text up to its first NUL byte: what the file system sees.
std::string_view up_to_nul(std::string_view written)
{
    // Without a NUL, find returns npos and substr keeps the whole text.
    return written.substr(0, written.find('\0'));
}

} // namespace

// NUL bytes inside the text stay: the seven bytes NUL NUL A B NUL C NUL give first 2 and last 5,
// so four bytes, A B NUL C, are kept. Empty or all-NUL input gives an empty string, which
// firmware_package_upload treats as no override.
std::string trim_nul_bytes(std::string_view written)
{
    const auto first = written.find_first_not_of('\0');
    if (first == std::string_view::npos)
        return {};
    const auto last = written.find_last_not_of('\0');
    return std::string(written.substr(first, last - first + 1));
}

// Only stores the pointer: the owner holds this object as a member and is itself still under
// construction here, so it must not be called yet.
producer_firmware_update::producer_firmware_update(bool package_inspection, producer_interface_base* owner)
    : package_inspection_(package_inspection), owner_(owner)
{
}

producer_firmware_update::~producer_firmware_update() = default;

void producer_firmware_update::clear_package() {}

// With inspection on and this hook not overridden, any regular file is accepted, with an empty
// version and zero models.
package_load_result producer_firmware_update::load_package(const std::filesystem::path&)
{
    return package_summary{};
}

std::optional<std::string> producer_firmware_update::get_package_model(uint64_t)
{
    return std::nullopt;
}

// None means the name is unknown, so with this default any non-empty model override makes the
// upload fail.
std::optional<std::string> producer_firmware_update::lookup_package_model(std::string_view)
{
    return std::nullopt;
}

// Asks the owner on each call, so a changed selection takes effect with the next handler.
std::optional<GenTL::Producer::DeviceInfo> producer_firmware_update::selected_device_info()
{
    return owner_->get_selected_device_info().device;
}

const ipc_rpc::client_object_handle& producer_firmware_update::interface_handle()
{
    return owner_->remote_interface();
}

// Returns a copy of the device info, so one handler works on the same device from start to end.
GenTL::Expected<GenTL::Producer::DeviceInfo> producer_firmware_update::selected_device(const char* missing_text)
{
    auto device = selected_device_info();
    if (!device)
        return std::unexpected(Error(GenTL::GC_ERR_INVALID_INDEX, missing_text));
    return std::move(*device);
}

Error producer_firmware_update::set_package_file(std::string_view written)
{
    // An empty value or a leading NUL deselects the package and succeeds. It is handled before the
    // path is built, since an empty path would be refused as not found.
    if (written.empty() || written.front() == '\0') {
        clear_package();
        package_file_.clear();
        package_version_.clear();
        package_model_count_ = 0;
        package_model_index_ = 0;
        return {};
    }
    // Bytes after a NUL never reach the file system; keeping them would only
    // put them into paths and messages.
    const std::filesystem::path path(std::string(up_to_nul(written)));
    std::error_code status_error;
    const std::filesystem::file_status status = std::filesystem::status(path, status_error);
    // A missing file can also come with an error code set, so not_found is tested before
    // status_error; the other order would report it as access denied. A directory has no error but
    // is not a regular file, and is refused here too.
    if (status.type() == std::filesystem::file_type::not_found || (!status_error && !is_regular_file(status)))
        return Error(GenTL::GC_ERR_INVALID_PARAMETER, "Failed to find file '{}'", path.native());
    if (status_error)
        return Error(GenTL::GC_ERR_ACCESS_DENIED, "Failed to read the status of file '{}': {}", path.native(),
                     status_error.message());

    // Without inspection the contents are not looked at; the details are reset so that nothing set
    // for an earlier package remains.
    if (!package_inspection_) {
        package_file_ = path;
        package_version_.clear();
        package_model_count_ = 0;
        package_model_index_ = 0;
        return {};
    }
    // Loaded before any member changes, so a refused package leaves the previous path, version and
    // model count in place.
    auto loaded = load_package(path);
    if (!loaded)
        return std::move(loaded.error());
    package_file_ = path;
    package_version_ = std::move(loaded->version);
    package_model_count_ = loaded->model_count;
    // The old index may lie beyond the new package: index 4 of six models means nothing in a
    // package of two.
    package_model_index_ = 0;
    return {};
}

// The name is not checked here; an unknown one is stored successfully and refused only when the
// upload starts.
Error producer_firmware_update::set_model_override(std::string_view written)
{
    model_override_ = trim_nul_bytes(written);
    return {};
}

Error producer_firmware_update::firmware_package_upload()
{
    if (package_file_.empty())
        return Error(GenTL::GC_ERR_INVALID_PARAMETER, "No firmware package to upload specified.");
    auto device = selected_device(no_device_for_upload);
    if (!device)
        return std::move(device.error());
    // The file is read at upload time, not when it was chosen, so the bytes sent are its present
    // contents and a file deleted since then fails here.
    auto contents = gds_helper::read_file(package_file_);
    if (!contents)
        return Error(GenTL::GC_ERR_INVALID_PARAMETER, "Could not open package file '{}'.", package_file_.native());

    // Stays empty without an override, and is sent to the service that way.
    std::string override_id;
    if (!model_override_.empty()) {
        auto product = lookup_package_model(model_override_);
        if (!product)
            return Error(GenTL::GC_ERR_INVALID_PARAMETER, "Failed to validate model override '{}'.",
                         model_override_);
        override_id = std::move(*product);
    }
    // The span only views the contents, which must stay alive until the call returns.
    const std::span<const std::byte> bytes(*contents);
    const std::error_code refused = interface_handle().call_status(
        "firmware_package_upload", std::string_view(device->id), bytes, std::string_view(override_id), uint32_t{0});
    return refused ? GenTL::Producer::translate_error_code(refused) : Error();
}

Error producer_firmware_update::get_upload_state(uint32_t& state)
{
    auto device = selected_device(no_device_for_state);
    if (!device)
        return std::move(device.error());
    // The service answers 0 for a device it knows no upload of; a call that
    // does not come through is an error, not "NotStarted".
    auto reply = interface_handle().call_expected<uint32_t>("firmware_package_upload_state_info",
                                                            std::string_view(device->id));
    if (!reply)
        return GenTL::Producer::translate_error_code(reply.error());
    // The output is written only on success; on error the caller's value is unchanged.
    state = *reply;
    return {};
}

GenTL::Expected<std::optional<std::pair<std::string, int64_t>>> producer_firmware_update::read_progress()
{
    auto device = selected_device(no_device_for_state);
    if (!device)
        return std::unexpected(std::move(device.error()));
    using answer = std::expected<gds_ipc_interface::firmware_update_progress, std::error_code>;
    // The result has two layers: the outer error means the call itself failed, the inner one is
    // the service's own answer. Only an inner invalid_argument counts as no upload record; the
    // same code from the outer layer remains an error.
    auto reply = interface_handle().call<answer>("firmware_package_upload_progress", std::string_view(device->id));
    if (!reply)
        return GenTL::Producer::to_gentl_error(reply.error());
    if (!*reply) {
        // The service's answer for a device without an upload record.
        if (reply->error() == std::errc::invalid_argument)
            return std::nullopt;
        return GenTL::Producer::to_gentl_error(reply->error());
    }
    // The record's percent travels as its 32 bits: -1 ("no percent yet") stays -1.
    const auto percent = static_cast<int32_t>((*reply)->progress_percent);
    // The signed 32-bit step must come before widening: 0xFFFFFFFF becomes -1 and stays -1 as
    // int64_t, while widening the unsigned value directly would give 4294967295.
    return std::pair<std::string, int64_t>(std::move((*reply)->message), percent);
}

Error producer_firmware_update::get_upload_progress(std::string& message)
{
    auto progress = read_progress();
    if (!progress)
        return std::move(progress.error());
    // No upload record gives an empty message and success, not an error.
    message = *progress ? std::move((*progress)->first) : std::string();
    return {};
}

Error producer_firmware_update::get_upload_progress_percent(int64_t& percent)
{
    // Makes its own call to the service, so a message and a percent read one after the other may
    // belong to different moments of the upload.
    auto progress = read_progress();
    if (!progress)
        return std::move(progress.error());
    // 0 stands for no upload record, while -1 comes from a record that has no percent yet.
    percent = *progress ? (*progress)->second : 0;
    return {};
}

} // namespace gds_producer
