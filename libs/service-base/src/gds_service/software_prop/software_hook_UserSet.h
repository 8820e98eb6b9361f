// Makes the camera's user sets carry the service's software-feature values
// too. UserSetLoad, UserSetSave and UserSetSelector are served by the
// service: each forwards to the camera's own node (renamed *_orig) and then
// moves the serialized software values between the service and a camera file
// of the selected user set (UserSet1 in "DriverFile1", UserSet2 in
// "DriverFile2"); loading "Default" resets them. At start-up the file of the
// camera's power-up user set is applied.
//
// A save whose software values could not be written fails towards the
// client: the camera's settings alone are not the user's settings. Every
// handler runs under the runtime document's lock.
#pragma once

#include "gds_service/software_prop/device_property_shims.h"
#include "gds_service/software_prop/software_prop_base.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace GenICam {
class ICommand;
class IEnumeration;
} // namespace GenICam

namespace gds_service {
class device_document_builder;
namespace soft_prop_serialization {
class serializer_object;
}
} // namespace gds_service

namespace gds_service::software_prop {

class software_hook_UserSet final : public software_prop_base {
public:
    /// Null when the camera lacks UserSetLoad, UserSetSave or UserSetSelector.
    static std::unique_ptr<software_hook_UserSet> create(device_with_software_props_base& device,
                                                         device_document_builder& builder,
                                                         soft_prop_serialization::serializer_object& serializer);

    bool add_features(device_document_builder& builder) override;
    void init_from_runtime_genicam_document(GenICam::IGenICamDoc& document) override;

    // Register handlers.
    std::error_code on_user_set_load_write();
    std::error_code on_user_set_save_write();
    std::error_code get_user_set_selector(std::uint32_t& out) const;
    std::error_code set_user_set_selector(std::uint32_t value);

    /// The camera file of a user set: "Default" for Default (never written),
    /// "DriverFile1" and "DriverFile2" for UserSet1 and UserSet2, else empty.
    static std::string user_set_file_name(std::string_view user_set);

private:
    software_hook_UserSet(device_with_software_props_base& device,
                          soft_prop_serialization::serializer_object& serializer);
    /// The file of the camera's selected user set; empty (logged) when it has none.
    std::optional<std::string> selected_file();
    /// File access exists and its FileSelector lists the file.
    bool camera_has_file(std::string_view file);
    std::error_code notify_UserSetSave();
    void notify_UserSetLoad();

    soft_prop_serialization::serializer_object& serializer_;
    // Bound by init; valid while the runtime document lives.
    GenICam::ICommand* load_orig_ = nullptr;
    GenICam::ICommand* save_orig_ = nullptr;
    GenICam::IEnumeration* selector_orig_ = nullptr;
    std::atomic<std::uint32_t> selector_value_{0};
    std::optional<file_access_shim> file_access_;
};

} // namespace gds_service::software_prop
