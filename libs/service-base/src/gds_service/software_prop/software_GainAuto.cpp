// The software GainAuto: its features, limits and gain write-back.
#include "gds_service/software_prop/software_GainAuto.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/software_prop/software_auto_frame.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/igenicam_doc.h"

namespace gds_service::software_prop {

// Gives a camera a GainAuto enumeration and two limit features, and moves gain values between the
// camera's Gain node and the shared property block. The work has two phases: add_features edits
// the document while it is being built, then init_from_runtime_genicam_document looks up the live
// Gain node and seeds the block with its range and value. Mode changes and the write-back come
// after that, as both hand gain_node_ to their helpers and it is null until the second phase
// succeeds. Mode, limits, current gain and posted gain are all kept as atomic fields of the block,
// not in this object.
std::unique_ptr<software_GainAuto> software_GainAuto::create(device_with_software_props_base& device,
                                                             device_document_builder& builder)
{
    auto property = std::make_unique<software_GainAuto>(device);
    if (!property->add_features(builder))
        return nullptr;
    return property;
}

bool software_GainAuto::add_features(device_document_builder& builder)
{
    // Without the shared block there is nowhere to keep the mode and limits.
    if (property_block() == nullptr || builder.has_feature("GainAuto"))
        return false;
    auto* gain = builder.find_or_import_float("Gain");
    // The category is looked up after Gain has been found, so a camera without a Float Gain does
    // not get AnalogControl imported for nothing.
    auto* category = gain != nullptr ? builder.find_or_import_category("AnalogControl") : nullptr;
    if (gain == nullptr || category == nullptr)
        return false;
    add_properties(builder, *gain, *category);
    return true;
}

software_GainAuto::software_GainAuto(device_with_software_props_base& device) : software_prop_base(device) {}

void software_GainAuto::add_properties(device_document_builder& builder, genicam_gen::Float& gain,
                                       genicam_gen::Category& category)
{
    // Dereferenced without a test because add_features has already refused a null block. The other
    // methods rely on that same check.
    auto& block = *property_block();
    // Both callbacks capture this, so the object has to stay alive and in place for as long as the
    // register can be read or written.
    const auto& mode_register = add_mode_register(
        builder, "GainAutoRegister", [this](std::uint32_t& value) { return get_mode(value); },
        [this](std::uint32_t value) { return set_mode(value); });
    add_auto_enumeration(builder, "GainAuto", mode_register,
                         {"Sets the automatic gain control mode.", "Gain Auto"},
                         {{"Off", 0, {"Gain is User controlled using Gain.", "Off"}},
                          {"Continuous", 1, {"Gain is constantly adjusted by the device.", "Continuous"}}},
                         GenICam::NameSpace_t::Standard);

    // Each limit is a Float feature linked to a register that sits directly on a block field, so a
    // client's write lands there without a setter. Caching is off because
    // init_from_runtime_genicam_document also stores into these fields, bypassing the node.
    // "GainAutoUpperLimit", for example, gets the register "GainAutoUpperLimitRegister".
    const auto add_limit = [&](std::string_view name, std::atomic_ref<float> field, node_texts texts) {
        auto& limit_register = builder.add_float_value_register(std::string(name) + "Register", field, {});
        limit_register.Cachable = GenICam::CachingMode_t::NoCache;
        auto limit = make_custom_feature<genicam_gen::Float>(name, texts, GenICam::Visibility_t::Expert);
        limit.Value = make_value_link<double>(limit_register);
        copy_float_bounds(limit, gain, false);
        builder.generator().add(std::move(limit));
    };
    add_limit("GainAutoUpperLimit", block.field(&device_property_fields::gain_auto_upper_limit),
              {"Upper limit of the GainAuto function.", "Gain Auto Upper Limit"});
    add_limit("GainAutoLowerLimit", block.field(&device_property_fields::gain_auto_lower_limit),
              {"Lower limit of the GainAuto function.", "Gain Auto Lower Limit"});

    category.insert_features_before("Gain", {{"GainAutoUpperLimit"}, {"GainAutoLowerLimit"}, {"GainAuto"}});
    // The mode starts as 1, the value of the Continuous entry above, so the automatic is on until
    // a client selects Off.
    block.field(&device_property_fields::gain_auto).store(1);
    // Gain's own invalidators stay: dropping them would leave a client's
    // node map with a stale Gain when the features it depends on change.
    wire_camera_feature(gain, gain.pInvalidator, "GainAutoRegister", "GainAuto", auto_event_id::gain);
}

std::error_code software_GainAuto::get_mode(std::uint32_t& value) const
{
    value = property_block()->field(&device_property_fields::gain_auto).load();
    return {};
}

std::error_code software_GainAuto::set_mode(std::uint32_t value)
{
    auto& block = *property_block();
    return set_continuous_mode(device(), gain_node_, block.field(&device_property_fields::gain_auto),
                               block.field(&device_property_fields::gain), value);
}

// Each value is stored as soon as it is read, and the first failing read ends the method. If
// Gain.Max fails, the lower limit is already updated while the upper limit, the gain and
// gain_node_ keep what they had.
void software_GainAuto::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    auto* gain = dynamic_cast<GenICam::IFloat*>(document.find_node("Gain", GenICam::interface_kind::IFloat));
    if (gain == nullptr)
        return;
    auto& block = *property_block();
    const auto fail = [this](std::string_view what) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} Failed to fetch '{}', needed for software_auto.", device_log_id(), what);
    };
    const auto lowest = gain->get_min(0);
    if (!lowest)
        return fail("Gain.Min");
    // The block keeps floats, so a camera value with more digits is rounded here.
    block.field(&device_property_fields::gain_auto_lower_limit).store(static_cast<float>(*lowest));
    const auto highest = gain->get_max(0);
    if (!highest)
        return fail("Gain.Max");
    block.field(&device_property_fields::gain_auto_upper_limit).store(static_cast<float>(*highest));
    const auto current = gain->get_val(0);
    if (!current)
        return fail("Gain.Value");
    block.field(&device_property_fields::gain).store(static_cast<float>(*current));
    // Set last, so that a node is handed on only once both limits and the current gain are in the
    // block.
    gain_node_ = gain;
}

void software_GainAuto::write_auto_values()
{
    auto& block = *property_block();
    // The posted gain comes from gain_result, while gain holds the value seeded from the camera.
    // The last argument tells the helper whether the mode is anything but Off at this moment.
    write_back_posted_value(*this, gain_node_, "Gain", block.field(&device_property_fields::gain_result),
                            block.field(&device_property_fields::gain), auto_event_id::gain,
                            block.field(&device_property_fields::gain_auto).load() != 0);
}

} // namespace gds_service::software_prop
