// The software analog and transform controls a camera's served document
// gains: which of them the camera lacks, their nodes over registers in the
// device property block, their categories and their saved settings.
#include "gds_service/device_with_software_props_base.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_property_block.h"
#include "gds_service/image_setting_traits.h"
#include "gds_service/software_image_controls.h"

#include <array>
#include <atomic>

namespace gds_service {

namespace {

constexpr std::string_view transform_enable_name = "SoftwareTransformEnable";
// Nodes refer to this one by name, and it is created only in the transform_available branch below.
// Whatever names it must be added under the same condition, or its reference cannot be resolved.
constexpr std::string_view available_name = "IsColorOrMonoTransformAvailable";

// Without a description the tool tip serves as both texts. This also puts the node in the custom
// namespace, so a node that skips this call does not get that setting here.
template <class Node>
void set_texts(Node& node, std::string_view display_name, std::string_view tool_tip,
               std::string_view description = {})
{
    node.NameSpace = GenICam::NameSpace_t::Custom;
    node.ToolTip = std::string(tool_tip);
    node.Description = std::string(description.empty() ? tool_tip : description);
    node.DisplayName = std::string(display_name);
}

// A read-write IntReg over one block field; Length and Sign from the field.
template <class T>
genicam_gen::IntReg& add_int_register(device_document_builder& builder, std::string_view name, std::atomic_ref<T> field)
{
    genicam_gen::IntReg node;
    node.Name = std::string(name);
    node.AccessMode = GenICam::Access_t::RW;
    // The serializer's setters write the same block fields without going through the node, so a
    // cached register value could be out of date after saved settings are loaded.
    node.Cachable = GenICam::CachingMode_t::NoCache;
    node.Sign = std::is_signed_v<T> ? GenICam::Sign_t::Signed : GenICam::Sign_t::Unsigned;
    // The node is moved into the generator first; the length and the field mapping must then be
    // applied to the stored node, as the local one has been moved from.
    auto& added = builder.generator().add(std::move(node));
    genicam_gen::set_default_length(added, sizeof(T));
    builder.generator().register_map().add_value_ref(added, field);
    return added;
}

// The float counterpart of add_int_register: the length of 4 is the size of the float field. The
// feature above it works in double, so a written value is held with float precision.
genicam_gen::FloatReg& add_float_register(device_document_builder& builder, std::string_view name,
                                          std::atomic_ref<float> field)
{
    genicam_gen::FloatReg node;
    node.Name = std::string(name);
    node.AccessMode = GenICam::Access_t::RW;
    node.Cachable = GenICam::CachingMode_t::NoCache;
    auto& added = builder.generator().add(std::move(node));
    genicam_gen::set_default_length(added, 4);
    builder.generator().register_map().add_value_ref(added, field);
    return added;
}

// Texts, namespace and Streamable are left to the caller, which has to set them before the node is
// moved into the generator.
genicam_gen::Boolean make_switch(std::string_view name, const genicam_gen::register_base& value)
{
    genicam_gen::Boolean node;
    node.Name = std::string(name);
    node.Visibility = GenICam::Visibility_t::Guru;
    node.Value = make_value_link<bool>(value);
    return node;
}

// The name doubles as the display name. Callers pass min and max from the same traits they give to
// add_checked, so the range offered to the user and the range accepted from a saved blob agree.
genicam_gen::Integer make_integer(std::string_view name, std::string_view tool_tip,
                                  const genicam_gen::register_base& value, std::int64_t min, std::int64_t max)
{
    genicam_gen::Integer node;
    node.Name = std::string(name);
    set_texts(node, name, tool_tip);
    node.Visibility = GenICam::Visibility_t::Beginner;
    node.pIsAvailable = {std::string(available_name)};
    node.Streamable = GenICam::YesNo_t::Yes;
    node.Value = make_value_link<std::int64_t>(value);
    node.Min = genicam_gen::value_or_link<std::int64_t>::from_value(min);
    node.Max = genicam_gen::value_or_link<std::int64_t>::from_value(max);
    node.Representation = GenICam::IntRepresentation_t::Linear;
    return node;
}

void log_missing_category(std::string_view name)
{
    GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                    "Could not fetch or add '{}' category", name);
}

} // namespace

soft_prop_serialization::serializer_object& device_with_software_props_base::assembly_serializer()
{
    // While no document is staged, entries go to the serializer that is kept. For later documents
    // a separate object collects them and is dropped at the end of the assembly, since registering
    // the same names again in the kept one would write a second record for each value.
    if (staged_documents_.empty())
        return *staged_serializer_;
    if (!later_document_entries_)
        later_document_entries_ = std::make_unique<soft_prop_serialization::serializer_object>();
    return *later_document_entries_;
}

void device_with_software_props_base::add_software_analog_control_category(device_document_builder& builder)
{
    // Nowhere to keep the values: the controls could only fail.
    if (property_block() == nullptr)
        return;
    auto& generator = builder.generator();
    auto& block = *property_block();
    auto& serializer = assembly_serializer();

    // A PixelFormat already in the generated document is preferred. Otherwise the camera's node is
    // copied into it, because the switches below are built over this node. With neither, no
    // control is added, as there is nothing to tell which formats can be transformed.
    const genicam_gen::Enumeration* pixel_format = generator.find<genicam_gen::Enumeration>("PixelFormat");
    if (pixel_format == nullptr)
        if (auto camera = lookup_enumeration_node(builder.camera_document(), "PixelFormat"))
            pixel_format = &generator.add(std::move(*camera));
    if (pixel_format == nullptr)
        return;

    // Decided once, before the control nodes are added; the steps below test this record and do
    // not ask again.
    const missing_software_controls missing = find_missing_software_controls(builder, *pixel_format);

    // This category may exist while color_available stays null, so the colour steps below test
    // both pointers.
    genicam_gen::Category* color_category = nullptr;
    if (missing.color_transformation || missing.saturation_hue)
        color_category = add_software_color_transform_category(builder);

    // A non-null pointer is also the sign that Gamma is to be added: the later step tests only
    // this. If AnalogControl can be neither found nor added, Gamma is left out and the other
    // controls still follow.
    genicam_gen::Category* analog_category = nullptr;
    if (missing.gamma) {
        if (auto* analog = find_or_add_category_of_present_features(builder, "AnalogControl", "Root")) {
            genicam_gen::Category software_analog;
            software_analog.Name = "SoftwareAnalogControl";
            set_texts(software_analog, "Software Analog Control",
                      "Category that contains the software analog control features.");
            // The pointer is used again after many more nodes have been added, so the generator
            // must not relocate nodes it already holds.
            analog_category = &generator.add(std::move(software_analog));
            analog->add_feature({analog_category->Name});
        } else {
            log_missing_category("AnalogControl");
        }
    }

    // Kept as a local while features are collected, and moved into the generator only at the end.
    // Every add_feature call on it has to come before that move.
    genicam_gen::Category transform_category;
    transform_category.Name = "SoftwareTransformControl";

    // Slots follow the order of pixel_format_groups(): 0 to 3 are the Bayer groups, and the mono
    // and YUV groups have named indices. The array must have a slot for every group, and a slot
    // may be null after the loop.
    std::array<const genicam_gen::IntSwissKnife*, 6> switches{};
    const auto groups = pixel_format_groups();
    for (std::size_t index = 0; index < groups.size(); ++index)
        switches[index] = add_pixel_format_switch(builder, *pixel_format, groups[index].switch_name,
                                                  groups[index].codes.data(), groups[index].codes.size());

    const bool any_bayer = switches[0] || switches[1] || switches[2] || switches[3];
    const genicam_gen::IntSwissKnife* color_available = nullptr;
    // The list may contain nulls for groups without a switch; any_bayer guarantees at least one
    // real entry.
    if (any_bayer)
        color_available = &add_availability_switch(builder, color_available_name,
                                                   {switches[0], switches[1], switches[2], switches[3]});
    // With only the mono switch present, any_bayer is false and color_available null, yet this is
    // true: gamma, contrast, sharpness and denoise can be added, while colour transformation and
    // saturation/hue are not.
    const bool transform_available = any_bayer || switches[mono_group_index] || switches[yuv_group_index];

    if (transform_available) {
        add_availability_switch(builder, available_name,
                                {color_available, switches[mono_group_index], switches[yuv_group_index]});

        // This function registers no serializer entry for the enable switch, nor for ShowOverlay
        // below, unlike for the adjustable values.
        auto& enable_register = add_int_register(builder, "SoftwareTransformEnableRegister",
                                                 block.field(&device_property_fields::software_transform_enable));
        auto enable = make_switch(transform_enable_name, enable_register);
        set_texts(enable, "Software Transform Enable", "Enables Software Transform properties.",
                  "Enables Software Transform properties. If enabled properties like Sharpness, etc. can be enabled "
                  "and lead to a software transformation in the driver.");
        enable.Streamable = GenICam::YesNo_t::Yes;
        // A lock that names a node the camera lacks would leave the document
        // with a reference nobody can resolve.
        if (builder.has_feature("TLParamsLocked"))
            enable.pIsLocked = {"TLParamsLocked"};
        generator.add(std::move(enable));
        transform_category.add_feature({std::string(transform_enable_name)});

        if (color_category != nullptr && missing.color_transformation && color_available != nullptr)
            attach_software_color_transformation(builder, *color_category);

        // The node's limits and the serializer's check both come from img_lib::gamma, so a value
        // that can be set can also be loaded again. Register and serializer share one block field,
        // which is how a loaded value becomes visible through the node.
        if (analog_category != nullptr) {
            auto& gamma_register =
                add_float_register(builder, "SoftwareGammaRegister", block.field(&device_property_fields::gamma));
            genicam_gen::Float gamma;
            gamma.Name = "Gamma";
            set_texts(gamma, "Gamma",
                      "Controls the gamma correction of pixel intensity. This is typically used to compensate for "
                      "nonlinearity of the display system (such as CRT).");
            gamma.Visibility = GenICam::Visibility_t::Beginner;
            gamma.pIsAvailable = {std::string(available_name)};
            gamma.Streamable = GenICam::YesNo_t::Yes;
            gamma.Value = make_value_link<double>(gamma_register);
            gamma.Min = genicam_gen::value_or_link<double>::from_value(img_lib::gamma::min);
            gamma.Max = genicam_gen::value_or_link<double>::from_value(img_lib::gamma::max);
            gamma.Inc = genicam_gen::value_or_link<double>::from_value(0.01);
            gamma.Representation = GenICam::FloatRepresentation_t::Linear;
            gamma.DisplayNotation = GenICam::DisplayNotation_t::Fixed;
            gamma.DisplayPrecision = 5;
            generator.add(std::move(gamma));
            analog_category->add_feature({"Gamma"});
            serializer.add_checked<img_lib::gamma>("Gamma", block.field(&device_property_fields::gamma));
        }

        if (missing.contrast) {
            auto& contrast_register =
                add_int_register(builder, "SoftwareContrastRegister", block.field(&device_property_fields::contrast));
            generator.add(make_integer("Contrast", "Controls Contrast.", contrast_register, img_lib::contrast::min,
                                       img_lib::contrast::max));
            transform_category.add_feature({"Contrast"});
            serializer.add_checked<img_lib::contrast>("Contrast", block.field(&device_property_fields::contrast));
        }

        if (color_category != nullptr && missing.saturation_hue && color_available != nullptr)
            add_software_saturation_hue(builder, *color_category);

        if (missing.sharpness_denoise) {
            auto& sharpness_register =
                add_int_register(builder, "SharpnessRegister", block.field(&device_property_fields::sharpness));
            generator.add(make_integer("Sharpness", "Controls the strength of the sharpness algorithm.",
                                       sharpness_register, img_lib::sharpness::min, img_lib::sharpness::max));
            // The saved names of this pair are lower case, unlike the node names. The entry id is
            // a hash over the exact bytes, so changing them to match the nodes would make existing
            // saved records unknown.
            serializer.add_checked<img_lib::sharpness>("sharpness", block.field(&device_property_fields::sharpness));
            auto& denoise_register =
                add_int_register(builder, "DenoiseRegister", block.field(&device_property_fields::denoise));
            generator.add(make_integer("Denoise", "Controls the strength of the denoise algorithm.", denoise_register,
                                       img_lib::denoise::min, img_lib::denoise::max));
            serializer.add_checked<img_lib::denoise>("denoise", block.field(&device_property_fields::denoise));
            transform_category.add_feature({"Sharpness"});
            transform_category.add_feature({"Denoise"});
        }
    }

    // Outside the branch above, as the overlay switch refers to no availability node and is
    // offered even when no pixel format can be transformed.
    auto& overlay_register =
        add_int_register(builder, "ShowOverlay_Register", block.field(&device_property_fields::show_debug_overlay));
    auto overlay = make_switch("ShowOverlay", overlay_register);
    set_texts(overlay, "Show Overlay", "Show debug overlay in stream.");
    overlay.Streamable = GenICam::YesNo_t::No;
    generator.add(std::move(overlay));
    transform_category.add_feature({"ShowOverlay"});

    // The availability node passed by name exists only when transform_available is true, so both
    // conditions are needed.
    if (missing.tonemapping && transform_available)
        add_software_tonemapping_properties(builder, {std::string(available_name)}, transform_category);

    if (!transform_category.pFeature.empty()) {
        set_texts(transform_category, "Software Transform Control", "Software transform control properties");
        transform_category.Visibility = GenICam::Visibility_t::Beginner;
        // The category is moved from here, so the root is linked with the literal name and not
        // through the local object.
        generator.add(std::move(transform_category));
        if (auto* root = generator.root_category())
            root->add_feature({"SoftwareTransformControl"});
    }
    // `serializer` may refer to this object, so nothing may be registered after this point.
    // Entries of the first document are not affected; they live in staged_serializer_.
    later_document_entries_.reset();
}

} // namespace gds_service
