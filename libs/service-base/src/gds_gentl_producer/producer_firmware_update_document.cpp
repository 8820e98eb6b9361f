// The firmware-update features in the interface's document: nodes and
// registers in their fixed order (addresses follow creation order), the two
// categories and the wiring to DeviceSelector, DeviceID and the category
// "DeviceEnumeration".
#include "gds_gentl_producer/producer_firmware_update.h"

#include "gentl_producer/GenApiInterfaceBuilder.h"
#include "genicam_gen/category.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/register_nodes.h"
#include "genicam_gen/value_nodes.h"

namespace gds_producer {

namespace {

using GenTL::Error;

// Byte length of the two free-text registers, the package path and the progress message. The other
// string registers have their own, shorter lengths.
constexpr uint64_t path_register_length = 2048;

// Fills the fields that all value features here share. It writes the same text to ToolTip and
// Description, so a feature that needs a longer Description has to set it after this call, as
// FirmwareUpdateModelOverride does.
void describe(genicam_gen::node_base& node, std::string_view name, GenICam::Visibility_t visibility,
              const char* text, const char* display_name)
{
    node.Name = std::string(name);
    node.NameSpace = GenICam::NameSpace_t::Custom;
    node.Visibility = visibility;
    node.ToolTip = text;
    node.Description = text;
    node.DisplayName = display_name;
}

// Builds a named register of a fixed byte length, ready to be handed to one of the builder's
// add_register functions. Pass true for invalidated_by_package when the value is derived from the
// chosen package, and false when it is independent of it.
template <typename Node>
Node make_register(std::string_view name, uint64_t length, bool invalidated_by_package)
{
    Node node;
    node.Name = std::string(name);
    node.Length = decltype(node.Length)::from_value(length);
    // The invalidator names the feature, not its register. When a client writes
    // FirmwareUpdatePackageFile, its node map drops the cached value of this register. Without the
    // link, a caching client could go on showing the version or models of the package chosen
    // before.
    if (invalidated_by_package)
        node.pInvalidator.push_back({"FirmwareUpdatePackageFile"});
    return node;
}

// Turns one upload state into an enumeration entry. The name serves as both node name and symbolic
// value, so it is the text a client reads or compares.
genicam_gen::EnumEntry state_entry(const char* name, firmware_upload_state value, const char* display_name,
                                   const char* description)
{
    genicam_gen::EnumEntry entry;
    entry.Name = name;
    entry.DisplayName = display_name;
    entry.Description = description;
    // The number must be the one get_upload_state writes to FirmwareUpdate_StateRegister. Taking
    // it from the enumerator keeps the two in step if the enumerators are renumbered.
    entry.Value = static_cast<int64_t>(value);
    entry.Symbolic = name;
    return entry;
}

// Creates an empty Guru category. The caller adds the features by name, and their order in the
// category is the order of those calls.
genicam_gen::Category make_category(const char* name, const char* text, const char* display_name)
{
    genicam_gen::Category category;
    category.Name = name;
    category.Visibility = GenICam::Visibility_t::Guru;
    category.ToolTip = text;
    category.Description = text;
    category.DisplayName = display_name;
    return category;
}

} // namespace

// Each feature is built in the same way: first a register whose callbacks work on this object,
// then a node linked to that register by name. The categories and the links to existing device
// nodes come last. The callbacks capture this, so they may run only while this object lives. A
// link is a plain string, so renaming a register or feature means changing every place that quotes
// it.
void producer_firmware_update::build_genicam_document_firmwareupdate(
    GenTL::Producer::Util::GenApiInterfaceBuilder& builder)
{
    using GenICam::Visibility_t;
    auto& document = builder.document();

    // Reading returns the stored path as text. A write goes through set_package_file, whose result
    // becomes the result of the register write, so a refused path reaches the client as an error.
    builder.add_string_func(
        "FirmwareUpdatePackageFile_Register", path_register_length,
        [this](std::string& text) -> Error {
            text = package_file_.native();
            return {};
        },
        [this](std::string_view written) { return set_package_file(written); });
    genicam_gen::String package_file;
    describe(package_file, "FirmwareUpdatePackageFile", Visibility_t::Guru,
             "Path to firmware package to use when uploading firmware.", "Firmware Update Package File");
    // A path is specific to one machine and one session, and a non-streamable feature is left out
    // when a client saves its feature settings to a file.
    package_file.Streamable = GenICam::YesNo_t::No;
    package_file.Value = decltype(package_file.Value)::from_link("FirmwareUpdatePackageFile_Register");
    document.add(std::move(package_file));

    // One-byte helper register with no feature of its own. The upload command below uses it as its
    // lock. The empty braces in place of a write callback mean that the value can only be read;
    // the same form is used for the other read-only registers.
    builder.add_register_bool(
        make_register<genicam_gen::IntReg>("FirmwareUpdate_UploadLockedRegister", 1, true),
        [this](bool& locked) -> Error {
            // With no package chosen this reads true and the upload is locked. Once a path is
            // stored it reads false. The register is invalidated by the package feature, so the
            // client sees the change after writing the path.
            locked = package_file_.empty();
            return {};
        },
        {});

    builder.add_register_string(
        make_register<genicam_gen::StringReg>("FirmwarePackageVersion_Register", 32, true),
        [this](std::string& text) -> Error {
            text = package_version_;
            return {};
        },
        {});
    genicam_gen::String version;
    describe(version, "FirmwarePackageVersion", Visibility_t::Guru, "Version of the selected firmware package.",
             "Firmware Package Version");
    // The feature itself is declared read-only as well, so that clients show it as such without
    // having to derive it from the register.
    version.ImposedAccessMode = GenICam::Access_t::RO;
    version.Value = decltype(version.Value)::from_link("FirmwarePackageVersion_Register");
    document.add(std::move(version));

    // Shows one model at a time, the one at package_model_index_. To list all of them, a client
    // steps the selector below from 0 to its maximum and reads this text each time.
    builder.add_register_string(
        make_register<genicam_gen::StringReg>("FirmwarePackageModels_Register", 125, true),
        [this](std::string& text) -> Error {
            // If there is no model for the index, the text is empty and the read still succeeds,
            // so a client can display the feature before a package is chosen.
            text = get_package_model(package_model_index_).value_or(std::string());
            return {};
        },
        {});
    genicam_gen::String models;
    describe(models, "FirmwarePackageModels", Visibility_t::Guru, "Model entries contained in package file.",
             "Firmware Package Models");
    models.ImposedAccessMode = GenICam::Access_t::RO;
    models.Value = decltype(models.Value)::from_link("FirmwarePackageModels_Register");
    document.add(std::move(models));

    // The selector's current index. It is invalidated by the package as well, since an index into
    // the former model list says nothing about the new one.
    builder.add_register_uint64(
        make_register<genicam_gen::IntReg>("FirmwarePackageModelsSelector_Value_Register", 8, true),
        [this](uint64_t& index) -> Error {
            index = package_model_index_;
            return {};
        },
        [this](uint64_t index) -> Error {
            // The index is stored as given. Its range is expressed by the Min and Max of the
            // selector feature, which the client's node map applies.
            package_model_index_ = index;
            return {};
        });
    builder.add_register_uint64(
        make_register<genicam_gen::IntReg>("FirmwarePackageModelsSelector_Max_Register", 8, true),
        [this](uint64_t& maximum) -> Error {
            // The highest valid index is one below the count: three models give 2. With no models
            // the result is 0, because 0 - 1 would wrap to a huge unsigned number. The range is
            // then 0 to 0, which keeps Max from falling below Min.
            maximum = package_model_count_ == 0 ? 0 : package_model_count_ - 1;
            return {};
        },
        {});
    genicam_gen::Integer selector;
    describe(selector, "FirmwarePackageModelsSelector", Visibility_t::Guru, "Selector for FirmwarePackageModels.",
             "Firmware Package Models Selector");
    selector.Value = decltype(selector.Value)::from_link("FirmwarePackageModelsSelector_Value_Register");
    // Min is a constant in the document, whereas Max is linked to a register because it changes
    // with the package.
    selector.Min = decltype(selector.Min)::from_value(0);
    selector.Max = decltype(selector.Max)::from_link("FirmwarePackageModelsSelector_Max_Register");
    // Tells the node map that FirmwarePackageModels depends on this selector, so its text is read
    // anew after the index changes.
    selector.pSelected.push_back({"FirmwarePackageModels"});
    document.add(std::move(selector));

    // The override is entered by the user and not derived from the package, hence no invalidator:
    // choosing another package leaves it as it was. Writes are passed to set_model_override, which
    // decides whether they succeed.
    builder.add_register_string(
        make_register<genicam_gen::StringReg>("FirmwareUpdateModelOverride_Register", 128, false),
        [this](std::string& text) -> Error {
            text = model_override_;
            return {};
        },
        [this](std::string_view written) { return set_model_override(written); });
    genicam_gen::String override_feature;
    // Invisible keeps the feature out of the usual feature lists, even at Guru level. A client
    // that knows the name can still use it.
    describe(override_feature, "FirmwareUpdateModelOverride", Visibility_t::Invisible,
             "If specified, overrides the current model type.", "Firmware Update Model Override");
    // Has to follow describe, which would otherwise overwrite it. The tooltip keeps the shorter
    // text.
    override_feature.Description = "If specified, overrides the current model type. Applied on upload.";
    override_feature.Value = decltype(override_feature.Value)::from_link("FirmwareUpdateModelOverride_Register");
    document.add(std::move(override_feature));

    // The same event id is set on this register and on the progress, percent and state features.
    // One firmware progress event therefore makes a client's node map drop all four cached values
    // together, and a client waiting for the command sees it end.
    auto upload_register = make_register<genicam_gen::IntReg>("FirmwareUpdateUpload_Register", 4, false);
    upload_register.EventID = firmware_progress_event_id;
    builder.add_register_uint32(
        std::move(upload_register),
        [this](uint32_t& running) -> Error {
            // A command reads as done unless its upload is known to run.
            uint32_t state = 0;
            // For a GenApi command, reading back the command value means it is still executing.
            // While the state is running this gives 1, which equals CommandValue below. Success,
            // any error state, not started and a failed state query all give 0, so a client
            // polling for completion cannot hang on a query that fails.
            running = get_upload_state(state).succeeded() &&
                              state == static_cast<uint32_t>(firmware_upload_state::running)
                          ? 1
                          : 0;
            return {};
        },
        [this](uint32_t) { return firmware_package_upload(); });
    genicam_gen::Command upload;
    describe(upload, "FirmwareUpdateUpload", Visibility_t::Guru, "Uploads the selected firmware package.",
             "Firmware Update Upload");
    // A non-zero lock register makes the command unwritable, so a client cannot start an upload
    // before a package path is set.
    upload.pIsLocked.name = "FirmwareUpdate_UploadLockedRegister";
    upload.Value = decltype(upload.Value)::from_link("FirmwareUpdateUpload_Register");
    // This is the value written to start the upload. It must stay equal to the value the read
    // callback returns while running, or clients would take a running upload for finished. The
    // write callback itself ignores the number.
    upload.CommandValue = decltype(upload.CommandValue)::from_value(1);
    document.add(std::move(upload));

    // The callback's own error is passed on here, unlike in the upload register, where a failed
    // query counts as done.
    builder.add_string_func(
        "FirmwareUpdate_ProgressRegister", path_register_length,
        [this](std::string& message) { return get_upload_progress(message); }, {});
    genicam_gen::String progress;
    describe(progress, "FirmwareUpdateProgress", Visibility_t::Guru,
             "Current progress of the firmware update for the selected device.", "Firmware Update Progress");
    progress.ImposedAccessMode = GenICam::Access_t::RO;
    progress.EventID = firmware_progress_event_id;
    progress.Value = decltype(progress.Value)::from_link("FirmwareUpdate_ProgressRegister");
    document.add(std::move(progress));

    builder.add_read_write_int64(
        "FirmwareUpdateProgressPercent_Register",
        [this](int64_t& percent) { return get_upload_progress_percent(percent); }, {});
    genicam_gen::Integer percent;
    describe(percent, "FirmwareUpdateProgressPercent", Visibility_t::Guru,
             "Current progress of the firmware update for the selected device.", "Firmware Update Progress Percent");
    // The percentage is a plain integer with a unit, meant for progress bars, while
    // FirmwareUpdateProgress carries the readable message. Both are refreshed by the same event.
    percent.ImposedAccessMode = GenICam::Access_t::RO;
    percent.EventID = firmware_progress_event_id;
    percent.Value = decltype(percent.Value)::from_link("FirmwareUpdateProgressPercent_Register");
    percent.Unit = "%";
    document.add(std::move(percent));

    // Returns the raw number of the state. The enumeration below translates it by looking for the
    // entry with the same value.
    builder.add_read_write_uint32(
        "FirmwareUpdate_StateRegister", [this](uint32_t& state) { return get_upload_state(state); }, {});
    genicam_gen::Enumeration state;
    describe(state, "FirmwareUpdateState", Visibility_t::Guru,
             "Current state of the firmware update for the selected device.", "Firmware Update State");
    state.ImposedAccessMode = GenICam::Access_t::RO;
    state.EventID = firmware_progress_event_id;
    // A value without an entry here cannot be shown by the enumeration node, so a new
    // firmware_upload_state needs an entry too. Besides the general Error there are three specific
    // ones, which let a client tell a bad package, an unsupported model and a failed device
    // operation apart.
    state.EnumEntries = {
        state_entry("NotStarted", firmware_upload_state::not_started, "Not Started",
                    "There was no firmware update started recently for this device."),
        state_entry("Running", firmware_upload_state::running, "Running", "A firmware update is currently running."),
        state_entry("Success", firmware_upload_state::success, "Success", "A recent firmware update succeeded."),
        state_entry("Error", firmware_upload_state::error, "Error", "A recent firmware update failed."),
        state_entry("ErrorUnsupportedFirmwarePackage", firmware_upload_state::error_unsupported_package,
                    "Error Unsupported Firmware Package",
                    "A recent firmware update failed, because the supplied firmware package was not supported."),
        state_entry("ErrorModelNotSupportedByPackage", firmware_upload_state::error_model_not_supported,
                    "Error Model Not Supported By Package",
                    "A recent firmware update failed, because the model type was not supported by the supplied "
                    "firmware package."),
        state_entry("ErrorWritingToDevice", firmware_upload_state::error_writing_to_device, "Error Writing To Device",
                    "A recent firmware update failed, because one of the device operations failed."),
    };
    state.Value = decltype(state.Value)::from_link("FirmwareUpdate_StateRegister");
    document.add(std::move(state));

    auto package_category = make_category("FirmwareUpdatePackage", "Firmware Update Package Category",
                                          "Firmware Update Package");
    package_category.add_feature({"FirmwareUpdatePackageFile"});
    // Without package inspection the three features are only left out of the category, so a client
    // walking the category tree does not come across them. Their registers are created in both
    // cases, which keeps the addresses of the later registers the same.
    if (package_inspection_) {
        package_category.add_feature({"FirmwarePackageVersion"});
        package_category.add_feature({"FirmwarePackageModelsSelector"});
        package_category.add_feature({"FirmwarePackageModels"});
    }
    document.add(std::move(package_category));

    auto update_category = make_category("FirmwareUpdate", "Firmware Update Category", "Firmware Update");
    // The first member is the package category itself, which thus appears nested in this one.
    // Members are named by string and added in the order a client should list them.
    for (const char* member : {"FirmwareUpdatePackage", "FirmwareUpdateState", "FirmwareUpdateProgressPercent",
                               "FirmwareUpdateProgress", "FirmwareUpdateModelOverride", "FirmwareUpdateUpload"})
        update_category.add_feature({member});
    // update_category is moved from here, so the category has to be reached through the returned
    // reference afterwards.
    auto& added_category = document.add(std::move(update_category));

    // Each of these reads the device the selector names.
    static constexpr const char* selected_features[] = {"FirmwareUpdateUpload", "FirmwareUpdateProgress",
                                                        "FirmwareUpdateProgressPercent", "FirmwareUpdateState"};
    // After DeviceSelector changes, the node map must not show the former device's progress or
    // state. If the document has no such selector, the links are simply not made.
    if (auto* device_selector = document.find<genicam_gen::Integer>("DeviceSelector"))
        for (const char* name : selected_features)
            device_selector->pSelected.push_back({name});
    // The four features become available under the same condition as DeviceID. This has to run
    // after they were added to the document, because they are looked up by name and a name not
    // found is skipped.
    if (const auto* device_id = document.find_node_base("DeviceID")) {
        const genicam_gen::link_elem available = device_id->pIsAvailable;
        for (const char* name : selected_features)
            if (auto* node = document.find_node_base(name))
                node->pIsAvailable = available;
    }
    // Hangs the finished FirmwareUpdate category into the device enumeration, next to the selector
    // that its features depend on.
    builder.add_to_category(added_category, "DeviceEnumeration", true);
}

} // namespace gds_producer
