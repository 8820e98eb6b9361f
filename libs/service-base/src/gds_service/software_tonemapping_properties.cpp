// The software tone-mapping features: switches, intensity, global brightness
// and the opaque internal state the producer's tone-mapping step keeps in the
// device property block.
#include "gds_service/device_with_software_props_base.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_property_block.h"
#include "gds_service/image_setting_traits.h"
#include "genicam_parser/genicam_error_category.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace gds_service {

namespace {

// Adds the tone-mapping category to a camera document and backs its features with atomic fields of
// the device property block. Client access through the document's registers and the serializer's
// load, save and reset entries work on the same fields, so neither path keeps a copy that could
// drift. Two helpers build the switches and the float features, while the 16-byte internal state
// is assembled by hand because its access depends on the auto switch. The handlers refer into the
// property block, which must therefore outlive the document and the serializer entries.
constexpr std::size_t internal_state_size = 16;

// Fills the presentation fields the switches and float features share. One text serves as both
// tooltip and description, and the link makes the feature's availability follow the node the
// caller chose.
void set_texts(genicam_gen::node_base& node, std::string_view display_name, std::string_view text,
               const genicam_gen::link_elem& available)
{
    node.NameSpace = GenICam::NameSpace_t::Custom;
    node.ToolTip = std::string(text);
    node.Description = std::string(text);
    node.DisplayName = std::string(display_name);
    node.Visibility = GenICam::Visibility_t::Beginner;
    node.pIsAvailable = available;
}

// A one-byte switch register: the written byte is kept as it is, so a client
// reads back exactly what it wrote.
void add_byte_switch(device_document_builder& builder, soft_prop_serialization::serializer_object& serializer,
                     std::atomic_ref<std::uint8_t> field, std::string_view register_name, std::string_view name,
                     std::string_view display_name, std::string_view text, const genicam_gen::link_elem& available,
                     bool default_value)
{
    auto& generator = builder.generator();
    genicam_gen::IntReg value_register;
    value_register.Name = std::string(register_name);
    value_register.AccessMode = GenICam::Access_t::RW;
    // The local register is moved from here, so the later steps have to use the returned
    // reference.
    auto& added_register = generator.add(std::move(value_register));
    // The length of one byte matches the size the two handlers below insist on.
    genicam_gen::set_default_length(added_register, 1);
    // The handlers capture the atomic_ref by value; a copy still refers to the same byte in the
    // property block.
    generator.register_map().add_address_space(
        added_register,
        [field](std::uint64_t offset, std::span<std::byte> buffer) {
            // The offset is tested before the size: one byte at offset 1 gives bad_alignment, two
            // bytes at offset 0 give invalid_parameter.
            if (offset != 0)
                return GenICam::make_error_code(GenICam::errors::bad_alignment);
            if (buffer.size() != 1)
                return GenICam::make_error_code(GenICam::errors::invalid_parameter);
            buffer[0] = static_cast<std::byte>(field.load());
            return std::error_code{};
        },
        [field](std::uint64_t offset, std::span<const std::byte> data) {
            if (offset != 0)
                return GenICam::make_error_code(GenICam::errors::bad_alignment);
            if (data.size() != 1)
                return GenICam::make_error_code(GenICam::errors::invalid_parameter);
            field.store(static_cast<std::uint8_t>(data[0]));
            return std::error_code{};
        },
        genicam_gen::entry_reach::only_memory);

    genicam_gen::Boolean feature;
    feature.Name = std::string(name);
    set_texts(feature, display_name, text, available);
    feature.Streamable = GenICam::YesNo_t::Yes;
    // The Boolean holds no value of its own and reads and writes through the register added above,
    // which is why the register has to come first.
    feature.Value = make_value_link<bool>(added_register);
    generator.add(std::move(feature));

    // Unlike the register, the serializer reduces the byte to 0 or 1: a client's 2 is saved as
    // true, and any nonzero loaded value is stored as 1. Reset ignores its argument and stores the
    // default given by the caller.
    serializer.add_entry(
        name,
        [field](const soft_prop_serialization::ser_entry_value& value) { field.store(value.as_int64() != 0 ? 1 : 0); },
        [field] { return std::optional(soft_prop_serialization::ser_entry_value::from_bool(field.load() != 0)); },
        [field, default_value](std::string_view) { field.store(default_value ? 1 : 0); });
}

// Builds a float register over the field, a Float node on top of it and a serializer entry. Traits
// supplies the node's limits and is also handed to the serializer, so both work from one
// definition of the range. The saved name is separate from the feature name because the two may be
// spelled differently.
template <class Traits>
void add_float_feature(device_document_builder& builder, soft_prop_serialization::serializer_object& serializer,
                       std::atomic_ref<float> field, std::string_view register_name, std::string_view name,
                       std::string_view display_name, std::string_view text, const genicam_gen::link_elem& available,
                       std::string_view saved_name)
{
    auto& value_register = builder.add_float_value_register(register_name, field, {});
    genicam_gen::Float feature;
    feature.Name = std::string(name);
    set_texts(feature, display_name, text, available);
    feature.Streamable = GenICam::YesNo_t::Yes;
    feature.Value = make_value_link<double>(value_register);
    feature.Min = genicam_gen::value_or_link<double>::from_value(Traits::min);
    feature.Max = genicam_gen::value_or_link<double>::from_value(Traits::max);
    feature.Representation = GenICam::FloatRepresentation_t::Linear;
    builder.generator().add(std::move(feature));
    serializer.add_checked<Traits>(saved_name, field);
}

} // namespace

void device_with_software_props_base::add_software_tonemapping_properties(device_document_builder& builder,
                                                                         const genicam_gen::link_elem& available,
                                                                         genicam_gen::Category& parent)
{
    // Without a property block there is nothing to back the features, so not even the empty
    // category is added.
    if (property_block() == nullptr)
        return;
    auto& generator = builder.generator();
    auto& block = *property_block();
    auto& serializer = assembly_serializer();

    genicam_gen::Category category;
    category.Name = "ToneMappingControl";
    category.NameSpace = GenICam::NameSpace_t::Custom;
    category.ToolTip = "Category that contains the ToneMapping control features.";
    category.Description = category.ToolTip;
    category.DisplayName = "Tone Mapping Control";
    // The category is linked into its parent by name now, and the returned reference is kept so
    // the features can be listed in it at the end.
    auto& added_category = generator.add(std::move(category));
    parent.add_feature({added_category.Name});

    add_byte_switch(builder, serializer, block.field(&device_property_fields::tone_mapping_enable),
                    "TonemappingEnableRegister", "ToneMappingEnable", "Tone Mapping Enable", "Enables tone mapping.",
                    available, false);
    // Auto defaults to on, so after a reset the internal state is locked for clients and left out
    // of what is saved.
    add_byte_switch(builder, serializer, block.field(&device_property_fields::tone_mapping_auto),
                    "TonemappingAutoRegister", "ToneMappingAuto", "Tone Mapping Auto", "Enables tone mapping auto.",
                    available, true);
    add_float_feature<img_lib::tonemapping::intensity>(
        builder, serializer, block.field(&device_property_fields::tone_mapping_intensity),
        "TonemappingIntensityRegister", "ToneMappingIntensity", "Tone Mapping Intensity",
        "Adjusts the intensity of the tone mapping algorithm.", available, "ToneMappingIntensity");
    // The saved name has a lower-case m in "Tonemapping" while the feature name has a capital one.
    // Changing either spelling affects a different audience: saved values or clients.
    add_float_feature<img_lib::tonemapping::global_brightness>(
        builder, serializer, block.field(&device_property_fields::tone_mapping_global_brightness),
        "TonemappingGlobalBrightnessRegister", "ToneMappingGlobalBrightness", "Tone Mapping Global Brightness",
        "Changes the brightness reference used for a individual pixel, which is interpolated between local and "
        "global.",
        available, "TonemappingGlobalBrightness");

    genicam_gen::Register state;
    state.Name = "TonemappingInternalState";
    state.NameSpace = GenICam::NameSpace_t::Custom;
    state.Description = "Internal state of Tonemapping.";
    state.DisplayName = "Tonemapping Internal State";
    state.Visibility = GenICam::Visibility_t::Invisible;
    state.Streamable = GenICam::YesNo_t::Yes;
    state.pIsAvailable = available;
    // Names the switch feature added above, so the state is locked while automatic mode is on. The
    // text must stay equal to that feature's name.
    state.pIsLocked = {"ToneMappingAuto"};
    state.Length = genicam_gen::value_or_link<std::uint64_t>::from_value(internal_state_size);
    state.AccessMode = GenICam::Access_t::RW;
    // The producer changes these bytes without going through the node, so a cached value would go
    // stale.
    state.Cachable = GenICam::CachingMode_t::NoCache;
    // The port has to be assigned while the register is still held here, since the next line moves
    // it away.
    generator.register_map().assign_port(state);
    auto& added_state = generator.add(std::move(state));
    // The producer keeps the state byte by byte; each byte is one atomic access.
    const auto state_byte = [&block](std::size_t index) {
        return block.field(&device_property_fields::tone_mapping_internal_state, index);
    };
    // Neither this nor write_state checks bounds; callers must keep offset plus size within the 16
    // bytes.
    const auto read_state = [state_byte](std::size_t offset, std::span<std::byte> into) {
        for (std::size_t i = 0; i < into.size(); ++i)
            into[i] = static_cast<std::byte>(state_byte(offset + i).load());
    };
    const auto write_state = [state_byte](std::size_t offset, std::span<const std::byte> from) {
        for (std::size_t i = 0; i < from.size(); ++i)
            state_byte(offset + i).store(static_cast<std::uint8_t>(from[i]));
    };
    generator.register_map().add_address_space(
        added_state,
        [read_state](std::uint64_t offset, std::span<std::byte> buffer) {
            // Rejecting offsets of 16 and more first keeps the subtraction below from wrapping
            // around.
            if (offset >= internal_state_size)
                return GenICam::make_error_code(GenICam::errors::invalid_address);
            if (buffer.empty())
                return GenICam::make_error_code(GenICam::errors::buffer_too_small);
            // A read may run past the end: 8 bytes at offset 12 give a count of 4, so bytes 12 to
            // 15 are copied and the last 4 of the buffer are zeroed.
            const std::size_t count = std::min<std::size_t>(buffer.size(), internal_state_size - offset);
            read_state(offset, buffer.first(count));
            // The whole buffer counts as read: none of it may keep older bytes.
            std::ranges::fill(buffer.subspan(count), std::byte{0});
            return std::error_code{};
        },
        [write_state](std::uint64_t offset, std::span<const std::byte> data) {
            if (offset >= internal_state_size)
                return GenICam::make_error_code(GenICam::errors::invalid_address);
            // A write past the end is cut short and still succeeds: 8 bytes at offset 12 store the
            // first 4 and drop the rest. Empty data stores nothing and also succeeds.
            const std::size_t count = std::min<std::size_t>(data.size(), internal_state_size - offset);
            write_state(offset, data.first(count));
            return std::error_code{};
        },
        genicam_gen::entry_reach::only_memory);

    // Copied into a string so that the load handler owns the text it logs later.
    const std::string log_id(get_log_id());
    const auto automatic = block.field(&device_property_fields::tone_mapping_auto);
    // The state is saved and loaded only while automatic mode is off. The reset handler is empty,
    // so a reset leaves the bytes as they are.
    serializer.add_range_entry(
        "TonemappingInternalState",
        [write_state, automatic, log_id](std::span<const std::byte> value) {
            // Only exactly 16 bytes are accepted, as write_state would not stop a longer value.
            // The check precedes the auto test, so a wrong size is logged in either mode.
            if (value.size() != internal_state_size) {
                GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                                "{} Invalid value for TonemappingInternalState", log_id);
                return;
            }
            // What counts is the switch's value at this moment: a state loaded while auto is still
            // on is dropped silently.
            if (automatic.load() == 0)
                write_state(0, value);
        },
        [read_state, automatic] {
            std::vector<std::byte> value;
            // With auto on, the result stays an empty vector rather than 16 zero bytes.
            if (automatic.load() == 0) {
                value.resize(internal_state_size);
                read_state(0, value);
            }
            return value;
        },
        [](std::string_view) {});

    // These are feature names, not register or saved names, and each must match the Name of a node
    // added above.
    for (const std::string_view name : {"ToneMappingEnable", "ToneMappingAuto", "ToneMappingIntensity",
                                        "ToneMappingGlobalBrightness", "TonemappingInternalState"})
        added_category.add_feature({std::string(name)});
}

} // namespace gds_service
