// The user-set commands and selector forwarded to the camera, with the
// software values moved to and from the user set's camera file.
#include "gds_service/software_prop/software_hook_UserSet.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/soft_prop_serialization/serializer_object.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/igenicam_doc.h"

namespace gds_service::software_prop {
namespace {

// Puts itself between the client's user-set features and the camera's, so that software values are
// saved and loaded along with the camera's settings. The public nodes are relinked to forward
// registers, whose callbacks run the renamed camera nodes and then move the serializer's blob to
// or from a camera file. add_features must run while the document is being built, and
// init_from_runtime_genicam_document must bind the renamed nodes before the callbacks can succeed.
// The bound pointers, the file access and the cached selector value are shared by the callbacks,
// which use them inside with_runtime_document.
constexpr std::string_view load_register_name = "UserSetLoad_ForwardRegister";
constexpr std::string_view save_register_name = "UserSetSave_ForwardRegister";
constexpr std::string_view selector_register_name = "UserSetSelector_ForwardRegister";

// The starting result of the register callbacks: it is what the client gets when the needed camera
// node was not bound by init.
std::error_code invalid_document()
{
    return GenICam::make_error_code(GenICam::errors::invalid_document);
}

// Returns the node stored in the generator, not the local one, so that the caller can attach
// callbacks and adjust it further.
genicam_gen::IntReg& add_forward_register(genicam_gen::document_registry_generator& generator, std::string_view name,
                                          GenICam::Access_t access, std::uint64_t length)
{
    genicam_gen::IntReg forward;
    forward.Name = std::string(name);
    forward.AccessMode = access;
    genicam_gen::set_default_length(forward, length);
    return generator.add(std::move(forward));
}

} // namespace

software_hook_UserSet::software_hook_UserSet(device_with_software_props_base& device,
                                             soft_prop_serialization::serializer_object& serializer)
    : software_prop_base(device), serializer_(serializer)
{
}

// Null when the camera lacks one of the three user-set features. The register callbacks capture
// the hook's address, so the caller must keep the returned object for as long as those registers
// can be used.
std::unique_ptr<software_hook_UserSet>
software_hook_UserSet::create(device_with_software_props_base& device, device_document_builder& builder,
                              soft_prop_serialization::serializer_object& serializer)
{
    std::unique_ptr<software_hook_UserSet> hook(new software_hook_UserSet(device, serializer));
    if (!hook->add_features(builder))
        return nullptr;
    return hook;
}

// Looks up the three features before adding anything, so a camera missing one of them gets no
// partial forwarding. After that the order matters: copy the nodes, add the forward registers, and
// relink the originals last.
bool software_hook_UserSet::add_features(device_document_builder& builder)
{
    auto* load = builder.find_or_import_command("UserSetLoad");
    if (load == nullptr)
        return false;
    auto* save = builder.find_or_import_command("UserSetSave");
    if (save == nullptr)
        return false;
    auto* selector = builder.find_or_import_enumeration("UserSetSelector");
    if (selector == nullptr)
        return false;

    auto& generator = builder.generator();
    // The copies keep the camera's links, so executing them executes the camera's commands.
    for (auto* command : {load, save}) {
        // The copy must be taken before the original is relinked below. A later copy would point
        // to the forward register, and executing it from the callback would call the same callback
        // again without end.
        auto copy = *command;
        copy.Name += "_orig";
        generator.add(std::move(copy));
    }
    auto selector_copy = *selector;
    selector_copy.Name += "_orig";
    generator.add(std::move(selector_copy));

    // Write-only, since a command has nothing to read back. The callback takes no value, so the
    // write itself is the trigger.
    auto& load_register = add_forward_register(generator, load_register_name, GenICam::Access_t::WO, 1);
    generator.register_map().add_command(load_register, [this] { return on_user_set_load_write(); });
    auto& save_register = add_forward_register(generator, save_register_name, GenICam::Access_t::WO, 1);
    generator.register_map().add_command(save_register, [this] { return on_user_set_save_write(); });
    auto& selector_register = add_forward_register(generator, selector_register_name, GenICam::Access_t::RW, 4);
    // The value behind this register can change without a write to it, because init sets it again
    // from the camera. A cached copy in the node could then be stale.
    selector_register.Cachable = GenICam::CachingMode_t::NoCache;
    generator.register_map().add_func_rw<std::uint32_t>(
        selector_register, [this](std::uint32_t& out) { return get_user_set_selector(out); },
        [this](std::uint32_t value) { return set_user_set_selector(value); });

    // Clients keep using the original names, but executing them now writes 0 to the forward
    // register and so runs the hook's callback.
    for (auto* command : {load, save}) {
        command->Value = genicam_gen::value_or_link<std::int64_t>::from_link(
            std::string(command == load ? load_register_name : save_register_name));
        command->CommandValue = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    }
    selector->Value = genicam_gen::value_or_link<std::int64_t>::from_link(std::string(selector_register_name));

    // This formula reads the selector's register directly, so it is pointed to the forward
    // register to follow the same value as the selector node. It is changed just when its one
    // variable has the expected name; a formula of another shape is left alone.
    auto* factory_default = builder.find_or_import_int_swiss_knife("IsFactoryDefaultSelected");
    if (factory_default != nullptr && factory_default->pVariable.size() == 1 &&
        factory_default->pVariable.front().node.name == "UserSetSelectorRegister")
        factory_default->pVariable.front().node.name = std::string(selector_register_name);
    return true;
}

// Binds the camera's nodes and then loads the software values of the user set the camera starts
// with. Run it after the inits that write defaults into the property block, such as the colour
// transformation's, or those defaults replace the loaded values. Nodes that are not found leave
// null pointers, which the callbacks test for.
void software_hook_UserSet::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    load_orig_ = dynamic_cast<GenICam::ICommand*>(
        document.find_node("UserSetLoad_orig", GenICam::interface_kind::ICommand));
    save_orig_ = dynamic_cast<GenICam::ICommand*>(
        document.find_node("UserSetSave_orig", GenICam::interface_kind::ICommand));
    selector_orig_ = dynamic_cast<GenICam::IEnumeration*>(
        document.find_node("UserSetSelector_orig", GenICam::interface_kind::IEnumeration));
    file_access_ = file_access_shim::create(document);
    // Stays 0 when the selector is missing or cannot be read.
    selector_value_ = 0;
    if (selector_orig_ != nullptr)
        if (auto value = selector_orig_->get_int_value(0))
            selector_value_ = static_cast<std::uint32_t>(*value);

    auto* power_up = dynamic_cast<GenICam::IEnumeration*>(
        document.find_node("UserSetDefault", GenICam::interface_kind::IEnumeration));
    if (power_up == nullptr)
        return;
    auto entry = power_up->get_selected_entry(0);
    if (!entry || *entry == nullptr)
        return;
    const std::string file = user_set_file_name((*entry)->get_name());
    // The factory set has no file to load, so the values stay as they are. The same holds for a
    // user set without a known file and for a camera without file access.
    if (file.empty() || file == "Default" || !file_access_)
        return;
    auto content = file_access_->read_file(file);
    if (!content)
        return;
    if (serializer_.deserialize_from_blob(*content))
        GDS_LOG(gds_helper::log::level::info, gds_helper::log::channel::def,
                "{} Successfully initialized software properties from Firmware file '{}'", device_log_id(), file);
}

// Maps the camera's user-set names to the files holding the software values: "UserSet1" gives
// "DriverFile1". "Default" is a marker that callers handle without touching a file. Other names,
// for example "UserSet3", give an empty string, which callers must treat as no file.
std::string software_hook_UserSet::user_set_file_name(std::string_view user_set)
{
    if (user_set == "Default")
        return "Default";
    if (user_set == "UserSet1")
        return "DriverFile1";
    if (user_set == "UserSet2")
        return "DriverFile2";
    return {};
}

// Answers from the cached value without asking the camera. When the selector was not bound, out is
// left untouched and the error is returned.
std::error_code software_hook_UserSet::get_user_set_selector(std::uint32_t& out) const
{
    std::error_code result = invalid_document();
    device().with_runtime_document([&](GenICam::IGenICamDoc&) {
        if (selector_orig_ == nullptr)
            return;
        out = selector_value_;
        result = {};
    });
    return result;
}

// The value must belong to an entry of the camera's selector; otherwise the camera is not written.
// The cache changes after the camera has accepted the value, so a failed write leaves the former
// selection readable.
std::error_code software_hook_UserSet::set_user_set_selector(std::uint32_t value)
{
    std::error_code result = invalid_document();
    device().with_runtime_document([&](GenICam::IGenICamDoc&) {
        if (selector_orig_ == nullptr)
            return;
        GenICam::IEnumEntry* entry = selector_orig_->get_entry_by_value(value);
        if (entry == nullptr) {
            result = GenICam::make_error_code(GenICam::errors::no_enum_entry);
            return;
        }
        result = selector_orig_->set_val(entry, 0);
        if (!result)
            selector_value_ = value;
    });
    return result;
}

// The camera saves first, and the software values follow if that succeeded. An error from writing
// the file is returned as the command's result, although the camera's own set is already saved by
// then.
std::error_code software_hook_UserSet::on_user_set_save_write()
{
    std::error_code result = invalid_document();
    device().with_runtime_document([&](GenICam::IGenICamDoc&) {
        if (save_orig_ == nullptr)
            return;
        result = save_orig_->execute(0);
        if (!result)
            result = notify_UserSetSave();
    });
    return result;
}

// Unlike saving, a failure to load the software values is logged but does not fail the command, so
// success here speaks for the camera's own settings.
std::error_code software_hook_UserSet::on_user_set_load_write()
{
    std::error_code result = invalid_document();
    device().with_runtime_document([&](GenICam::IGenICamDoc&) {
        if (load_orig_ == nullptr)
            return;
        result = load_orig_->execute(0);
        if (!result)
            notify_UserSetLoad();
    });
    return result;
}

// Needs selector_orig_ to be bound, which both callers check first. It asks the camera's selector
// rather than the cached value. An unreadable selection gives nullopt silently, an unknown
// user-set name gives it with a warning.
std::optional<std::string> software_hook_UserSet::selected_file()
{
    auto entry = selector_orig_->get_selected_entry(0);
    if (!entry || *entry == nullptr)
        return std::nullopt;
    std::string file = user_set_file_name((*entry)->get_name());
    if (file.empty()) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "{} Failed to identify DriverMemoryX slot from UserSetSelector ('{}').", device_log_id(),
                        (*entry)->get_name());
        return std::nullopt;
    }
    return file;
}

// Looks for the name among the FileSelector entries. True also implies that file_access_ is set,
// which both callers rely on. They are already inside with_runtime_document when they call this,
// so that function has to allow nested calls.
bool software_hook_UserSet::camera_has_file(std::string_view file)
{
    if (!file_access_)
        return false;
    bool found = false;
    device().with_runtime_document([&](GenICam::IGenICamDoc& document) {
        auto* files = dynamic_cast<GenICam::IEnumeration*>(
            document.find_node("FileSelector", GenICam::interface_kind::IEnumeration));
        found = files != nullptr && files->get_entry_by_name(file) != nullptr;
    });
    return found;
}

// Reports success when there is nowhere to store software values, so that saving still works on
// such cameras. A failed file write is the one error it returns.
std::error_code software_hook_UserSet::notify_UserSetSave()
{
    if (selector_orig_ == nullptr || !file_access_)
        return {};
    const auto file = selected_file();
    if (!file)
        return {};
    if (*file == "Default") {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "{} UserSetSelector == 'Default' is not writable.", device_log_id());
        return {};
    }
    // A camera with file access but without the user set's file keeps no
    // software values, as one without file access.
    if (!camera_has_file(*file))
        return {};
    const auto blob = serializer_.serialize_to_blob();
    GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def,
            "{} Serialized software properties to {} bytes and trying to save to slot {}", device_log_id(),
            blob.size(), *file);
    if (const std::error_code error = file_access_->write_file(*file, blob.data(), blob.size())) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "{} Failed to write serialized blob (size={}) in device file '{}'. Err: {}.", device_log_id(),
                        blob.size(), *file, error.message());
        return error;
    }
    GDS_LOG(gds_helper::log::level::info, gds_helper::log::channel::def,
            "{} Serialized software properties to {} bytes ans succesfully wrote file '{}' in the camera.",
            device_log_id(), blob.size(), *file);
    return {};
}

// Applies the software values that belong to the user set just loaded. When the file is missing,
// unreadable or empty, the current values stay in place.
void software_hook_UserSet::notify_UserSetLoad()
{
    if (selector_orig_ == nullptr)
        return;
    const auto file = selected_file();
    if (!file)
        return;
    // Tested before the file checks because the reset needs no file, so it also works on a camera
    // without file access.
    if (*file == "Default") {
        GDS_LOG(gds_helper::log::level::info, gds_helper::log::channel::def,
                "{} Resetting software properties to default.", device_log_id());
        serializer_.reset_to_defaults("Default");
        return;
    }
    if (!camera_has_file(*file))
        return;
    auto content = file_access_->read_file(*file);
    if (!content) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "{} Failed to read serialized property data from device file '{}'. Err: {}.", device_log_id(),
                        *file, content.error().message());
        return;
    }
    if (content->empty()) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def, "{} Empty file at '{}'.",
                        device_log_id(), *file);
        return;
    }
    if (serializer_.deserialize_from_blob(*content))
        GDS_LOG(gds_helper::log::level::info, gds_helper::log::channel::def,
                "{} Successfully de-serialized and applied software property blob from '{}'.", device_log_id(),
                *file);
    else
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "{} Failed to deserialize from serialized property data from device file '{}', blob-size={}.",
                        device_log_id(), *file, content->size());
}

} // namespace gds_service::software_prop
