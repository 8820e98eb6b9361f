// The software ExposureAuto: its features, limits, granularity and exposure
// write-back.
#include "gds_service/software_prop/software_ExposureAuto.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/software_prop/software_auto_frame.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"

#include <cmath>

namespace gds_service::software_prop {

// Builds the property and lets add_features decide whether it fits the camera; a refusal destroys
// it and yields null. That is harmless to the register map, because add_features gives up before a
// callback holding this is registered. After success the object must stay alive and in place as
// long as those registers can be reached.
std::unique_ptr<software_ExposureAuto> software_ExposureAuto::create(device_with_software_props_base& device,
                                                                     device_document_builder& builder)
{
    auto property = std::make_unique<software_ExposureAuto>(device);
    if (!property->add_features(builder))
        return nullptr;
    return property;
}

bool software_ExposureAuto::add_features(device_document_builder& builder)
{
    // Without the shared block there is nowhere to keep the mode and limits.
    if (property_block() == nullptr || builder.has_feature("ExposureAuto"))
        return false;
    // The category is looked up once ExposureTime has been found; if either is missing the
    // function stops before add_properties has added a node.
    auto* exposure_time = builder.find_or_import_float("ExposureTime");
    auto* category = exposure_time != nullptr ? builder.find_or_import_category("AcquisitionControl") : nullptr;
    if (exposure_time == nullptr || category == nullptr)
        return false;
    add_properties(builder, *exposure_time, *category);
    return true;
}

software_ExposureAuto::software_ExposureAuto(device_with_software_props_base& device) : software_prop_base(device) {}

// Adds each register before the feature that links to it, since make_value_link takes the added
// register. The block is dereferenced unchecked here, so add_features must have tested it first.
void software_ExposureAuto::add_properties(device_document_builder& builder, genicam_gen::Float& exposure_time,
                                           genicam_gen::Category& category)
{
    auto& block = *property_block();
    auto& generator = builder.generator();
    // A constant increment can be kept now. If ExposureTime links its increment to another node,
    // the optional stays empty and get_upper_limit does no rounding.
    if (exposure_time.Inc.is_value()) {
        exposure_time_increment_ = static_cast<float>(exposure_time.Inc.Value);
        // The block gets increments above 1 only: 20 is stored in both places, while 0.5 stays in
        // the member and serves get_upper_limit alone.
        if (*exposure_time_increment_ > 1.0F)
            block.field(&device_property_fields::exposure_time_increment).store(*exposure_time_increment_);
    }

    // The mode lives in the shared block, not in this object, so the getter reads it from there
    // each time.
    const auto& mode_register = add_mode_register(
        builder, "ExposureAutoRegister",
        [this](std::uint32_t& value) {
            value = property_block()->field(&device_property_fields::exposure_auto).load();
            return std::error_code{};
        },
        [this](std::uint32_t value) {
            auto& shared = *property_block();
            // Turning the mode on or off needs more than a store, so the helper gets the camera
            // node, the mode field and the exposure time field. The node is null until
            // init_from_runtime_genicam_document has completed.
            return set_continuous_mode(device(), exposure_time_node_,
                                       shared.field(&device_property_fields::exposure_auto),
                                       shared.field(&device_property_fields::exposure_time), value);
        });
    // The entry values 0 and 1 are what ends up in the exposure_auto field; write_auto_values
    // treats anything but 0 as on.
    add_auto_enumeration(builder, "ExposureAuto", mode_register,
                         {"Sets the automatic exposure control mode.", "Exposure Auto"},
                         {{"Off", 0, {"Exposure is User controlled using ExposureTime.", "Off"}},
                          {"Continuous", 1, {"Exposure is constantly adjusted by the device.", "Continuous"}}},
                         GenICam::NameSpace_t::Standard);

    const auto& upper_auto_register = add_mode_register(
        builder, "ExposureAutoUpperLimitAutoRegister",
        [this](std::uint32_t& value) {
            value = property_block()->field(&device_property_fields::exposure_auto_upper_limit_auto).load();
            return std::error_code{};
        },
        [this](std::uint32_t value) {
            // Storing the flag leaves the manual limit untouched, so switching the flag off again
            // brings back the value set before.
            property_block()->field(&device_property_fields::exposure_auto_upper_limit_auto).store(value);
            return std::error_code{};
        });
    auto upper_auto = make_custom_feature<genicam_gen::Boolean>(
        "ExposureAutoUpperLimitAuto",
        {"Automatically sets the upper limit to match the Acquisition Frame Rate.", "Exposure Auto Upper Limit Auto"},
        GenICam::Visibility_t::Expert);
    upper_auto.Value = make_value_link<bool>(upper_auto_register);
    generator.add(std::move(upper_auto));

    genicam_gen::FloatReg upper_register;
    upper_register.Name = "ExposureAutoUpperLimitRegister";
    upper_register.AccessMode = GenICam::Access_t::RW;
    // Four bytes, to match the 32-bit float that the two callbacks below exchange.
    genicam_gen::set_default_length(upper_register, 4);
    auto& added_upper_register = generator.add(std::move(upper_register));
    // Callbacks instead of a direct reference to the field, because the value served depends on
    // the flag: get_upper_limit picks between frame time and stored limit, and set_upper_limit can
    // refuse.
    generator.register_map().add_func_rw<float>(
        added_upper_register, [this](float& value) { return get_upper_limit(value); },
        [this](float value) { return set_upper_limit(value); });
    auto upper = make_custom_feature<genicam_gen::Float>(
        "ExposureAutoUpperLimit", {"Upper limit of the ExposureAuto function.", "Exposure Auto Upper Limit"},
        GenICam::Visibility_t::Expert);
    upper.Value = make_value_link<double>(added_upper_register);
    // While the limit follows the frame time, the feature shows as locked to clients.
    // set_upper_limit makes the same check for writes that reach the register directly.
    upper.pIsLocked = genicam_gen::link_elem{"ExposureAutoUpperLimitAuto"};
    // A link to a node the camera lacks would make the served document
    // fail to load in a client's parser.
    if (builder.has_feature("AcquisitionFrameRate"))
        upper.pInvalidator.push_back({"AcquisitionFrameRate"});
    // Toggling the flag changes which value the limit reads as, so a cached one has to be dropped.
    // This register was added above, hence no has_feature test as for the frame rate.
    upper.pInvalidator.push_back({"ExposureAutoUpperLimitAutoRegister"});
    copy_float_bounds(upper, exposure_time, true);
    generator.add(std::move(upper));

    auto& lower_register = builder.add_float_value_register(
        "ExposureAutoLowerLimitRegister", block.field(&device_property_fields::exposure_auto_lower_limit), {});
    // The field can change without a write through this register, for instance when
    // init_from_runtime_genicam_document stores the camera's minimum. A cached value would then be
    // stale.
    lower_register.Cachable = GenICam::CachingMode_t::NoCache;
    auto lower = make_custom_feature<genicam_gen::Float>(
        "ExposureAutoLowerLimit", {"Lower limit of the ExposureAuto function.", "Exposure Auto Lower Limit"},
        GenICam::Visibility_t::Expert);
    lower.Value = make_value_link<double>(lower_register);
    copy_float_bounds(lower, exposure_time, true);
    generator.add(std::move(lower));

    genicam_gen::IntReg reference_node;
    reference_node.Name = "ExposureAutoReferenceRegister";
    reference_node.AccessMode = GenICam::Access_t::RW;
    reference_node.Cachable = GenICam::CachingMode_t::NoCache;
    // Signed, to agree with the block field it is bound to below; the feature narrows the usable
    // range to 0 to 255.
    reference_node.Sign = GenICam::Sign_t::Signed;
    genicam_gen::set_default_length(reference_node, 4);
    auto& reference_register = generator.add(std::move(reference_node));
    // Binds the register to the block field itself, so a client's write is in the shared block at
    // once, with no callback between.
    generator.register_map().add_value_ref(reference_register,
                                           block.field(&device_property_fields::exposure_auto_reference));
    auto reference = make_custom_feature<genicam_gen::Integer>(
        "ExposureAutoReference",
        {"Configures the target image brightness of the ExposureAuto/GainAuto algorithm.", "Exposure Auto Reference"},
        GenICam::Visibility_t::Beginner);
    reference.Value = make_value_link<std::int64_t>(reference_register);
    // The range is declared on the feature node; the register below it carries no limits of its
    // own.
    reference.Min = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    reference.Max = genicam_gen::value_or_link<std::int64_t>::from_value(255);
    reference.Representation = GenICam::IntRepresentation_t::Linear;
    generator.add(std::move(reference));

    auto& highlight_register =
        builder.add_uint32_value_register("ExposureAutoHighlightReductionRegister",
                                          block.field(&device_property_fields::exposure_auto_highlight_reduction), {});
    highlight_register.Cachable = GenICam::CachingMode_t::NoCache;
    auto highlight = make_custom_feature<genicam_gen::Boolean>(
        "ExposureAutoHighlightReduction",
        {"Lets the ExposureAuto/GainAuto algorithm try to avoid over-exposures.", "Exposure Auto Highlight Reduction"},
        GenICam::Visibility_t::Expert);
    // The field is a 32-bit number while the feature is a Boolean, so the link does the conversion
    // between them.
    highlight.Value = make_value_link<bool>(highlight_register);
    generator.add(std::move(highlight));

    category.insert_features_before("ExposureTime",
                                    {{"ExposureAutoHighlightReduction"}, {"ExposureAutoUpperLimitAuto"},
                                     {"ExposureAutoUpperLimit"}, {"ExposureAutoLowerLimit"},
                                     {"ExposureAutoReference"}, {"ExposureAuto"}});
    // Ties the camera's own ExposureTime to the automatic by node name. Both names must match the
    // register and the enumeration added above, so rename them together.
    wire_camera_feature(exposure_time, exposure_time.pInvalidator, "ExposureAutoRegister", "ExposureAuto",
                        auto_event_id::exposure_time);
    // The automatic starts out as Continuous. The store goes straight to the block, past
    // set_continuous_mode, because no runtime node exists yet at this stage.
    block.field(&device_property_fields::exposure_auto).store(1);
}

// Serves the frame time as the limit when the flag is set and a frame period is known, otherwise
// the stored limit. With a frame period of 33333 and an increment of 20, the remainder is 13 and
// the result is 33320.
std::error_code software_ExposureAuto::get_upper_limit(float& value) const
{
    auto& block = *property_block();
    const std::uint32_t follows_frame_time =
        block.field(&device_property_fields::exposure_auto_upper_limit_auto).load();
    const double frame_time = block.field(&device_property_fields::exposure_auto_frame_period_us).load();
    // A frame period of 0 means there is none to follow yet; the stored limit then stands in, even
    // with the flag set.
    if (follows_frame_time != 0 && frame_time != 0.0) {
        value = static_cast<float>(frame_time);
        // Rounding goes down, so the limit lands on a step of the increment without exceeding the
        // frame time.
        if (exposure_time_increment_)
            value -= std::fmod(value, *exposure_time_increment_);
    } else {
        value = block.field(&device_property_fields::exposure_auto_upper_limit).load();
    }
    return {};
}

// Refuses with node_locked while the limit follows the frame time, so the stored manual limit is
// not overwritten by a value that would have no visible effect.
std::error_code software_ExposureAuto::set_upper_limit(float value)
{
    auto& block = *property_block();
    if (block.field(&device_property_fields::exposure_auto_upper_limit_auto).load() != 0)
        return GenICam::make_error_code(GenICam::errors::node_locked);
    block.field(&device_property_fields::exposure_auto_upper_limit).store(value);
    return {};
}

// Seeds the block from the live camera: limits, current exposure, then granularity. The first
// failed read is logged and ends the function, which keeps what was stored so far but leaves
// exposure_time_node_ unset.
void software_ExposureAuto::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    // A missing node and a node of another type both end up as null here, since dynamic_cast
    // passes null through.
    auto* exposure_time =
        dynamic_cast<GenICam::IFloat*>(document.find_node("ExposureTime", GenICam::interface_kind::IFloat));
    if (exposure_time == nullptr)
        return;
    auto& block = *property_block();
    const auto fail = [this](std::string_view what) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} Failed to fetch '{}', needed for software_auto.", device_log_id(), what);
    };
    const auto lowest = exposure_time->get_min(0);
    if (!lowest)
        return fail("ExposureTime.Min");
    block.field(&device_property_fields::exposure_auto_lower_limit).store(static_cast<float>(*lowest));
    const auto highest = exposure_time->get_max(0);
    if (!highest)
        return fail("ExposureTime.Max");
    // The camera's maximum becomes the initial manual limit, which get_upper_limit serves whenever
    // it does not follow the frame time.
    block.field(&device_property_fields::exposure_auto_upper_limit).store(static_cast<float>(*highest));
    const auto current = exposure_time->get_val(0);
    if (!current)
        return fail("ExposureTime.Value");
    // Gives the automatic the camera's present exposure as its starting point.
    block.field(&device_property_fields::exposure_time).store(static_cast<float>(*current));
    block.field(&device_property_fields::exposure_granularity).store(exposure_granularity_of(document));
    // Set last, so a non-null node implies that the limits, the current value and the granularity
    // are all in the block.
    exposure_time_node_ = exposure_time;
}

// Hands the posted result, the current value and the on/off state to the shared helper. Its return
// value is not needed here, unlike in the focus property, because a continuous automatic has no
// end to handle.
void software_ExposureAuto::write_auto_values()
{
    auto& block = *property_block();
    write_back_posted_value(*this, exposure_time_node_, "ExposureTime",
                            block.field(&device_property_fields::exposure_time_result),
                            block.field(&device_property_fields::exposure_time), auto_event_id::exposure_time,
                            block.field(&device_property_fields::exposure_auto).load() != 0);
}

std::uint32_t exposure_granularity_of(GenICam::IGenICamDoc& document)
{
    // A node may be present in the document yet not implemented by this camera; both cases count
    // as absent.
    const auto implemented = [&](std::string_view name, GenICam::interface_kind kind) -> GenICam::INode* {
        auto* node = document.find_node(name, kind);
        return node != nullptr && node->is_implemented() ? node : nullptr;
    };
    using kind = GenICam::interface_kind;
    if (auto* granularity = dynamic_cast<GenICam::IInteger*>(implemented("ExposureGranularity", kind::IInteger))) {
        // Once ExposureGranularity is implemented it decides alone: a failed read gives 1 and does
        // not fall through to the line time.
        const auto value = granularity->get_val(0);
        return value ? static_cast<std::uint32_t>(*value) : 1U;
    }
    auto* fps = dynamic_cast<GenICam::IFloat*>(implemented("FPS", kind::IFloat));
    auto* height = dynamic_cast<GenICam::IInteger*>(implemented("Height", kind::IInteger));
    auto* blanking = dynamic_cast<GenICam::IInteger*>(implemented("MinVerticalBlanking", kind::IInteger));
    if (fps == nullptr || height == nullptr || blanking == nullptr)
        return 1;
    const auto frames_per_second = fps->get_val(0);
    if (!frames_per_second)
        return 1;
    const auto min_blanking = blanking->get_val(0);
    if (!min_blanking)
        return 1;
    const auto lines = height->get_val(0);
    if (!lines)
        return 1;
    // Blanking lines take time like visible ones, so they count towards the lines per frame.
    const float lines_per_second =
        static_cast<float>(*min_blanking + *lines) * static_cast<float>(*frames_per_second);
    // A frame rate or line count of 0 would make the division below yield infinity.
    if (lines_per_second == 0.0F)
        return 1;
    const float line_time_us = (1.0F / lines_per_second) * 1000000.0F;
    // A negative or huge line time from a broken camera has no integer value.
    if (!(line_time_us >= 0.0F && line_time_us < 4294967296.0F))
        return 1;
    // The cast cuts off the fraction; the range test above keeps it defined, and also turns away
    // NaN, for which both comparisons are false.
    return static_cast<std::uint32_t>(line_time_us);
}

} // namespace gds_service::software_prop
