// The colour side of the software image controls: the colour category, the
// software colour transformation it receives, and Saturation and Hue.
#include "gds_service/device_with_software_props_base.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_property_block.h"
#include "gds_service/image_setting_traits.h"
#include "gds_service/software_image_controls.h"
#include "gds_service/software_prop/software_color_transformation.h"

#include <atomic>

namespace gds_service {

namespace {

// Builds a pair of nodes for one setting: a float register bound to the field, and a Float feature
// whose value links to that register. Reads and writes of the feature therefore end in the field
// itself, with no second copy to keep in step. The caller still has to link the feature into a
// category.
template <class Traits>
void add_colour_float(device_document_builder& builder, soft_prop_serialization::serializer_object& serializer,
                      std::atomic_ref<float> field, std::string_view register_name, std::string_view name,
                      std::string_view text, std::string_view display_name, std::string_view unit,
                      std::int64_t precision, std::string_view saved_name)
{
    auto& generator = builder.generator();
    genicam_gen::FloatReg value_register;
    value_register.Name = std::string(register_name);
    value_register.AccessMode = GenICam::Access_t::RW;
    value_register.Cachable = GenICam::CachingMode_t::NoCache;
    // The local register has been moved from, so the length, the field binding and the value link
    // below must all use the generator's own node.
    auto& added_register = generator.add(std::move(value_register));
    genicam_gen::set_default_length(added_register, 4);
    generator.register_map().add_value_ref(added_register, field);

    genicam_gen::Float feature;
    feature.Name = std::string(name);
    feature.NameSpace = GenICam::NameSpace_t::Custom;
    feature.ToolTip = std::string(text);
    feature.Description = std::string(text);
    feature.DisplayName = std::string(display_name);
    feature.Visibility = GenICam::Visibility_t::Beginner;
    // A link by name: this function does not create the switch, so the document needs a node of
    // that name from elsewhere.
    feature.pIsAvailable = {std::string(color_available_name)};
    feature.Streamable = GenICam::YesNo_t::Yes;
    feature.Value = make_value_link<double>(added_register);
    // The limits come from the same Traits that add_checked receives below, so the feature's range
    // and the check on the saved value cannot drift apart.
    feature.Min = genicam_gen::value_or_link<double>::from_value(Traits::min);
    feature.Max = genicam_gen::value_or_link<double>::from_value(Traits::max);
    feature.Unit = std::string(unit);
    feature.Representation = GenICam::FloatRepresentation_t::Linear;
    feature.DisplayNotation = GenICam::DisplayNotation_t::Fixed;
    feature.DisplayPrecision = precision;
    generator.add(std::move(feature));
    serializer.add_checked<Traits>(saved_name, field);
}

} // namespace

// Null means nothing was added, so the caller must test the result before it hangs features on it.
genicam_gen::Category* device_with_software_props_base::add_software_color_transform_category(
    device_document_builder& builder)
{
    auto* parent = find_or_add_category_of_present_features(builder, "ColorTransformationControl", "Root");
    if (parent == nullptr) {
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def,
                        "Could not fetch or add 'ColorTransformationControl' category");
        return nullptr;
    }
    genicam_gen::Category category;
    category.Name = "SoftwareColorTransformationControl";
    category.NameSpace = GenICam::NameSpace_t::Custom;
    category.ToolTip = "Category that contains the Software Color Transformation control features.";
    category.Description = category.ToolTip;
    category.DisplayName = "Software Color Transformation Control";
    auto& added = builder.generator().add(std::move(category));
    // The link is made from the added node's name, because the local category was moved from.
    // Without it the new category would exist but could not be reached from its parent.
    parent->add_feature({added.Name});
    return &added;
}

// Creates the property for every document, since its nodes go into the builder passed in, but
// hands over ownership only while no document is staged yet. This relies on the first document
// joining staged_documents_ after this call.
void device_with_software_props_base::attach_software_color_transformation(device_document_builder& builder,
                                                                         genicam_gen::Category& category)
{
    const std::uint32_t hint = get_color_matrix_hint().value_or(0);
    auto property = software_prop::software_ColorTransformation::create(
        *this, hint, builder, assembly_serializer(), category,
        genicam_gen::link_elem{std::string(color_available_name)});
    // A later document's copy only serves its nodes; the first document's
    // property is the one that lives with the device.
    if (!staged_documents_.empty())
        return;
    staged_slots_[static_cast<std::size_t>(software_prop::software_prop_slot::ColorTransformation)] =
        std::move(property);
}

void device_with_software_props_base::add_software_saturation_hue(device_document_builder& builder,
                                                                  genicam_gen::Category& category)
{
    // The block is dereferenced directly, so it must exist before this call. The registers refer
    // to its fields, so it must also outlive the nodes built here.
    auto& block = *property_block();
    auto& serializer = assembly_serializer();
    add_colour_float<img_lib::saturation>(builder, serializer, block.field(&device_property_fields::saturation),
                                          "SoftwareSaturationRegister", "Saturation", "Color Saturation", "Saturation",
                                          "%", 5, "saturation");
    add_colour_float<img_lib::hue>(builder, serializer, block.field(&device_property_fields::hue),
                                   "SoftwareHueRegister", "Hue", "Color Hue", "Hue", {}, 3, "hue");
    // add_colour_float puts the nodes in the document but in no category; these names must match
    // the feature names passed to it above.
    category.add_feature({"Saturation"});
    category.add_feature({"Hue"});
}

} // namespace gds_service
