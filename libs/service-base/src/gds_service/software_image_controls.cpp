// Missing-control detection, pixel-format switches and availability formulas
// of the software image controls.
#include "gds_service/software_image_controls.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace gds_service {

namespace {

constexpr std::array<std::uint32_t, 4> bayer8{0x0108000B, 0x0108000A, 0x01080008, 0x01080009};
constexpr std::array<std::uint32_t, 8> bayer10p{0x010A0052, 0x010A0054, 0x010A0056, 0x010A0058,
                                                0x010C0029, 0x010C0028, 0x010C0026, 0x010C0027};
constexpr std::array<std::uint32_t, 8> bayer12p{0x010C0053, 0x010C0055, 0x010C0057, 0x010C0059,
                                                0x010C002D, 0x010C002C, 0x010C002A, 0x010C002B};
constexpr std::array<std::uint32_t, 4> bayer16{0x01100031, 0x01100030, 0x0110002E, 0x0110002F};
constexpr std::array<std::uint32_t, 6> mono{0x01080001, 0x01100007, 0x010A0046, 0x010C0004, 0x010C0047, 0x010C0006};
constexpr std::array<std::uint32_t, 4> yuv{0x02100032, 0x0210003B, 0x020C005A, 0x020C003C};

// The order is part of the interface: bayer_group_count covers indices 0 to 3, mono_group_index is
// 4 and yuv_group_index is 5. Adding or moving a row means changing those constants too. The spans
// point at the static arrays above, so they stay valid for the whole run.
constexpr std::array<pixel_format_group, 6> groups{{
    {"IsPixelFormatBayer8", bayer8},
    {"IsPixelFormatBayer10p", bayer10p},
    {"IsPixelFormatBayer12p", bayer12p},
    {"IsPixelFormatBayer16", bayer16},
    {"IsPixelFormatMonoXX", mono},
    {"IsPixelFormatYUV", yuv},
}};

bool lists_any(const genicam_gen::Enumeration& pixel_format, std::span<const std::uint32_t> codes)
{
    return std::ranges::any_of(codes, [&](std::uint32_t code) { return has_enum_entry_value(pixel_format, code); });
}

// The names whose presence means the camera has tone mapping of its own; the
// category and feature names the service would add count too, so a camera
// never ends up with two nodes of one name.
constexpr std::array<std::string_view, 7> tonemapping_names{
    "TonemappingControl",  "ToneMappingControl",          "ToneMappingEnable",       "ToneMappingAuto",
    "ToneMappingIntensity", "ToneMappingGlobalBrightness", "TonemappingInternalState"};

} // namespace

genicam_gen::Category* find_or_add_category_of_present_features(device_document_builder& builder,
                                                                std::string_view name, std::string_view parent)
{
    // Must be asked before the call below, because afterwards the category exists in either case.
    const bool from_reference = !builder.has_feature(name);
    auto* category = builder.find_or_add_category(name, parent);
    // A category the camera already had keeps its links untouched. In one from the reference,
    // links are dropped according to what the document holds now, so a feature added later has to
    // be linked by whoever adds it.
    if (category != nullptr && from_reference)
        std::erase_if(category->pFeature,
                      [&](const genicam_gen::link_elem& feature) { return !builder.has_feature(feature.name); });
    return category;
}

std::span<const pixel_format_group> pixel_format_groups()
{
    return groups;
}

// Gamma, contrast, sharpness and tone mapping need a Bayer or mono format, while the two colour
// controls need a Bayer one. A camera that lists only mono formats and has no controls gets every
// flag except saturation_hue and color_transformation.
missing_software_controls find_missing_software_controls(const device_document_builder& builder,
                                                         const genicam_gen::Enumeration& pixel_format)
{
    const auto lists_group = [&](const pixel_format_group& group) { return lists_any(pixel_format, group.codes); };
    const bool colour = std::ranges::any_of(groups.begin(), groups.begin() + bayer_group_count, lists_group);
    if (!colour && !lists_any(pixel_format, groups[mono_group_index].codes))
        return {};
    const auto lacks = [&](std::string_view name) { return !builder.has_feature(name); };
    missing_software_controls missing;
    missing.gamma = lacks("Gamma");
    missing.contrast = lacks("Contrast");
    // The pair is added together, so a camera with only one of the two, say Hue, gets neither;
    // otherwise the document would hold two nodes named Hue.
    missing.saturation_hue = colour && lacks("Saturation") && lacks("Hue");
    missing.sharpness_denoise = lacks("Sharpness") && lacks("Denoise");
    missing.color_transformation = colour && lacks("ColorTransformationSelector") &&
                                   lacks("ColorTransformationEnable") && lacks("ColorTransformationValueSelector") &&
                                   lacks("ColorTransformationValue");
    missing.tonemapping = std::ranges::all_of(tonemapping_names, lacks);
    return missing;
}

// Tests for a match before adding the node, so the formula built below is never empty. For a
// camera that lists just 0x01080008 and 0x01080009 of the codes, it becomes "(F = 0x01080008) ||
// (F = 0x01080009)", in the order of the codes array.
genicam_gen::IntSwissKnife* add_pixel_format_switch(device_document_builder& builder,
                                                    const genicam_gen::Enumeration& pixel_format,
                                                    std::string_view name, const std::uint32_t* codes,
                                                    std::size_t count)
{
    const std::span<const std::uint32_t> listed(codes, count);
    if (!lists_any(pixel_format, listed))
        return nullptr;
    genicam_gen::IntSwissKnife knife;
    knife.Name = std::string(name);
    auto& added = builder.generator().add(std::move(knife));
    // The register value, not the enumeration: a value no entry has (a format
    // the description does not list) must still evaluate, to 0.
    added.pVariable.push_back({"F", {pixel_format.Value.is_link() ? pixel_format.Value.link.name : pixel_format.Name}});
    // One flat formula: evaluators may refuse an Expression that uses another.
    std::string formula;
    for (const std::uint32_t code : listed) {
        if (!has_enum_entry_value(pixel_format, code))
            continue;
        if (!formula.empty())
            formula += " || ";
        // A single "=" is the equality test in the formula language, not an assignment.
        formula += fmt::format("(F = 0x{:08X})", code);
    }
    added.Formula = std::move(formula);
    return &added;
}

// The node's name serves both as the variable's name and as its link target. Each term leaves a
// trailing " || ", so the formula is only valid once something is written after the last one.
void append_availability_term(genicam_gen::IntSwissKnife& knife, const genicam_gen::node_base* term)
{
    if (term == nullptr)
        return;
    knife.pVariable.push_back({term->Name, {term->Name}});
    knife.Formula += term->Name;
    knife.Formula += " || ";
}

// Null terms are expected, since add_pixel_format_switch returns null for a group the camera
// lacks. Terms A and B give "SoftwareTransformEnable && (A || B ||  0)"; with null terms only, it
// is "SoftwareTransformEnable && ( 0)", which is always 0.
genicam_gen::IntSwissKnife& add_availability_switch(device_document_builder& builder, std::string_view name,
                                                    std::initializer_list<const genicam_gen::node_base*> terms)
{
    genicam_gen::IntSwissKnife knife;
    knife.Name = std::string(name);
    auto& added = builder.generator().add(std::move(knife));
    // The switch's register, not the Boolean over it: some evaluators read
    // formula variables only from Integer and Float nodes.
    added.pVariable.push_back({"SoftwareTransformEnable", {"SoftwareTransformEnableRegister"}});
    added.Formula += "SoftwareTransformEnable && (";
    for (const auto* term : terms)
        append_availability_term(added, term);
    // The 0 completes the last " || " without changing the result. The bracket is closed here, so
    // append_availability_term must not be used on the returned node.
    added.Formula += " 0)";
    return added;
}

} // namespace gds_service
