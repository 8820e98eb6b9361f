// The building blocks of the software image controls a camera's served
// document gains: which controls the camera lacks, the pixel-format switches
// that tell which kind of image the camera delivers, and the availability
// formulas over them that gate every software image feature. Used only while
// a document is assembled, on the assembling thread.
#pragma once

#include "gds_service/device_document_builder.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace gds_service {

/// What the camera's document lacks of the controls the service can add.
struct missing_software_controls {
    bool gamma = false;
    bool contrast = false;
    bool saturation_hue = false;
    bool sharpness_denoise = false;
    bool color_transformation = false;
    bool tonemapping = false;

    friend bool operator==(const missing_software_controls&, const missing_software_controls&) = default;
};

/// find_or_add_category; a category taken from the SFNC reference keeps only
/// the features the document has, so it names no node that does not exist.
genicam_gen::Category* find_or_add_category_of_present_features(device_document_builder& builder,
                                                                std::string_view name, std::string_view parent);

/// One group of PFNC codes and the name of its switch.
struct pixel_format_group {
    std::string_view switch_name;
    std::span<const std::uint32_t> codes;
};

/// The Bayer groups (8, 10p, 12p, 16), then MonoXX, then YUV.
std::span<const pixel_format_group> pixel_format_groups();
inline constexpr std::size_t bayer_group_count = 4;
inline constexpr std::size_t mono_group_index = 4;
inline constexpr std::size_t yuv_group_index = 5;

/// The switch node that tells whether the colour controls apply to the
/// current pixel format; the analog controls create it, the colour
/// transformation controls refer to it.
inline constexpr std::string_view color_available_name = "IsColorTransformAvailable";

/// All false when the enumeration lists no Bayer or MonoXX format.
missing_software_controls find_missing_software_controls(const device_document_builder& builder,
                                                         const genicam_gen::Enumeration& pixel_format);

/// An IntSwissKnife that is 1 while PixelFormat is one of the listed codes the
/// enumeration has (one formula over the enumeration's integer pValue, or
/// over the enumeration when it holds its Value); null, with nothing added,
/// when it has none of them.
genicam_gen::IntSwissKnife* add_pixel_format_switch(device_document_builder& builder,
                                                    const genicam_gen::Enumeration& pixel_format,
                                                    std::string_view name, const std::uint32_t* codes,
                                                    std::size_t count);

/// Adds the node as a term of an availability formula; nothing for null.
void append_availability_term(genicam_gen::IntSwissKnife& knife, const genicam_gen::node_base* term);

/// An availability switch: SoftwareTransformEnable && (t1 || t2 || ...  0),
/// the enable read from its register SoftwareTransformEnableRegister.
genicam_gen::IntSwissKnife& add_availability_switch(device_document_builder& builder, std::string_view name,
                                                    std::initializer_list<const genicam_gen::node_base*> terms);

} // namespace gds_service
