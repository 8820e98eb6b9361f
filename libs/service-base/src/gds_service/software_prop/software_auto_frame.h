// What the software automatics share: their mode registers and enumerations,
// the wiring that locks the camera feature they drive, the limits they copy
// from it, and the write-back of the values the producer posts for it.
#pragma once

#include "gds_service/device_document_builder.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace GenICam {
class IFloat;
class IInteger;
}

namespace gds_service {
class device_with_software_props_base;
}

namespace gds_service::software_prop {

class software_prop_base;

/// The device events the automatics raise when they changed a camera value.
namespace auto_event_id {
inline constexpr std::uint64_t gain = 0x8210;
inline constexpr std::uint64_t iris = 0x8211;
inline constexpr std::uint64_t exposure_time = 0x8212;
inline constexpr std::uint64_t focus = 0x8213;
inline constexpr std::uint64_t focus_auto = 0x8214;
} // namespace auto_event_id

/// The texts of one node: ToolTip and Description share `description`.
struct node_texts {
    std::string_view description;
    std::string_view display_name;
};

struct auto_enum_entry {
    std::string_view name;
    std::int64_t value;
    node_texts texts;
};

/// The 4-byte "...Register" an automatic's enumeration reads and writes its
/// mode through (AccessMode RW, Cachable NoCache, no Sign).
genicam_gen::IntReg& add_mode_register(device_document_builder& builder, std::string_view name,
                                       genicam_gen::register_getter<std::uint32_t> getter,
                                       genicam_gen::register_setter<std::uint32_t> setter);

/// The automatic's Streamable enumeration over its mode register.
genicam_gen::Enumeration& add_auto_enumeration(device_document_builder& builder, std::string_view name,
                                               const genicam_gen::IntReg& mode_register, node_texts texts,
                                               std::initializer_list<auto_enum_entry> entries,
                                               GenICam::NameSpace_t name_space);

/// A Custom, Streamable feature node with its texts.
template <class Node>
Node make_custom_feature(std::string_view name, node_texts texts, std::optional<GenICam::Visibility_t> visibility)
{
    Node node;
    node.Name = std::string(name);
    node.NameSpace = GenICam::NameSpace_t::Custom;
    node.Visibility = visibility;
    node.Streamable = GenICam::YesNo_t::Yes;
    node.ToolTip = std::string(texts.description);
    node.Description = node.ToolTip;
    node.DisplayName = std::string(texts.display_name);
    return node;
}

/// A limit feature takes the driven feature's bounds, constant or linked.
void copy_float_bounds(genicam_gen::Float& limit, const genicam_gen::Float& feature, bool with_increment);

/// Locks the camera feature while the automatic's mode is on, lets the
/// enumeration invalidate it and gives it the automatic's event id. The
/// camera's own invalidators stay.
void wire_camera_feature(genicam_gen::node_base& feature, genicam_gen::link_list& invalidators,
                         std::string_view mode_register, std::string_view enumeration, std::uint64_t event_id);

/// The mode-register setter of the continuous automatics: turning the
/// automatic on first copies the camera's current value (read past the
/// register cache) into the block, so the producer starts from it.
/// `feature` is the automatic's node pointer, read under the runtime
/// document's lock because the initialisation pass binds it.
std::error_code set_continuous_mode(device_with_software_props_base& device, GenICam::IFloat* const& feature,
                                    std::atomic_ref<std::uint32_t> mode, std::atomic_ref<float> current,
                                    std::uint32_t value);
std::error_code set_continuous_mode(device_with_software_props_base& device, GenICam::IInteger* const& feature,
                                    std::atomic_ref<std::uint32_t> mode, std::atomic_ref<std::int64_t> current,
                                    std::uint32_t value);

/// Takes the value posted for the feature and writes it to the camera past
/// its lock, caches the read-back and raises `event_id` when the camera's
/// value changed. A value the producer did not post (negative) is ignored; a
/// value outside the feature's current limits, or not a number, is dropped
/// with a log line; so is a value posted while the feature's automatic is
/// off (`automatic_on` false): only an automatic may move the camera's
/// value this way. Runs in the device's write pass, with the runtime
/// document's lock held. Returns true when the camera accepted a write.
bool write_back_posted_value(software_prop_base& property, GenICam::IFloat* feature, std::string_view feature_name,
                             std::atomic_ref<float> pending, std::atomic_ref<float> current, std::uint64_t event_id,
                             bool automatic_on);
bool write_back_posted_value(software_prop_base& property, GenICam::IInteger* feature, std::string_view feature_name,
                             std::atomic_ref<std::int64_t> pending, std::atomic_ref<std::int64_t> current,
                             std::uint64_t event_id, bool automatic_on);

} // namespace gds_service::software_prop
