// The interface features through which a consumer updates a camera's
// firmware: choose a package file (and, with package inspection, see its
// version and models), optionally override the model, start the upload in
// the service and follow its state and progress. The upload itself runs in
// the service; this object starts no thread and takes no lock, its handlers
// run on the thread of the consumer's register access.
//
// The device concerned is always the one the interface's DeviceSelector
// selects. Subclasses fill in the four package hooks.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/InterfaceImpl.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace GenTL::Producer::Util {
class GenApiInterfaceBuilder;
}
namespace ipc_rpc {
class client_object_handle;
}

namespace gds_producer {

class producer_interface_base;

/// The event id of the service's upload progress messages; the state and
/// progress features carry it so a consumer's event handling refreshes them.
inline constexpr uint64_t firmware_progress_event_id = 0x42EF8AEFF8659BB8;

/// What a loaded package shows: its version text and its number of models.
struct package_summary {
    std::string version;
    uint64_t model_count = 0;
};
using package_load_result = GenTL::Expected<package_summary>;

/// The upload states as the service reports them.
enum class firmware_upload_state : uint32_t {
    not_started = 0,
    running = 1,
    success = 2,
    error = 3,
    error_unsupported_package = 4,
    error_model_not_supported = 5,
    error_writing_to_device = 6,
};

/// The model override as stored: the written bytes without their leading and
/// trailing NUL bytes.
std::string trim_nul_bytes(std::string_view written);

class producer_firmware_update {
public:
    /// `owner` is not owned and outlives this object (it holds it as a member).
    producer_firmware_update(bool package_inspection, producer_interface_base* owner);
    virtual ~producer_firmware_update();
    producer_firmware_update(const producer_firmware_update&) = delete;
    producer_firmware_update& operator=(const producer_firmware_update&) = delete;

    /// Adds the features, their registers and the two categories; the
    /// document must already hold DeviceSelector, DeviceID and the category
    /// "DeviceEnumeration".
    void build_genicam_document_firmwareupdate(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);

    // Register handlers; each returns code 0 on success.
    GenTL::Error set_package_file(std::string_view written);
    GenTL::Error firmware_package_upload();
    GenTL::Error get_upload_state(uint32_t& state);
    GenTL::Error get_upload_progress(std::string& message);
    GenTL::Error get_upload_progress_percent(int64_t& percent);
    GenTL::Error set_model_override(std::string_view written);

    bool has_package_file() const noexcept { return !package_file_.empty(); }
    const std::filesystem::path& package_file() const noexcept { return package_file_; }
    const std::string& package_version() const noexcept { return package_version_; }
    uint64_t package_model_count() const noexcept { return package_model_count_; }
    uint64_t package_model_index() const noexcept { return package_model_index_; }
    void set_package_model_index(uint64_t index) noexcept { package_model_index_ = index; }
    const std::string& model_override() const noexcept { return model_override_; }

protected:
    // The package hooks; the base knows nothing of package contents.
    virtual void clear_package();
    virtual package_load_result load_package(const std::filesystem::path& path);
    virtual std::optional<std::string> get_package_model(uint64_t index);
    virtual std::optional<std::string> lookup_package_model(std::string_view name);

    /// The owner's selected device, or none when the selector is outside the list.
    virtual std::optional<GenTL::Producer::DeviceInfo> selected_device_info();
    /// The owner's handle of its service interface object.
    virtual const ipc_rpc::client_object_handle& interface_handle();

private:
    /// The selected device, or GC_ERR_INVALID_INDEX with `missing_text`.
    GenTL::Expected<GenTL::Producer::DeviceInfo> selected_device(const char* missing_text);
    /// The service's progress record of the selected device; none when the
    /// service knows no upload for it.
    GenTL::Expected<std::optional<std::pair<std::string, int64_t>>> read_progress();

    bool package_inspection_;
    producer_interface_base* owner_;
    std::filesystem::path package_file_;
    std::string package_version_;
    uint64_t package_model_count_ = 0;
    uint64_t package_model_index_ = 0;
    std::string model_override_;
};

} // namespace gds_producer
