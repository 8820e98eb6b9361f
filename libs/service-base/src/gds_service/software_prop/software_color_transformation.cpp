// The software colour transformation's nodes, registers and saved settings.
#include "gds_service/software_prop/software_color_transformation.h"

#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/soft_prop_serialization/serializer_object.h"
#include "genicam_parser/genicam_error_category.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>

namespace gds_service::software_prop {
namespace {

// Builds a switchable 3x3 colour matrix as camera features whose values live in the device's
// property block. Feature nodes link by name to registers, and the register callbacks read and
// write the block, so a client write reaches the block at once. The serializer entries work on the
// same block fields, which lets saved values bypass the nodes. Call create first, while the
// document is still being built, then init_from_runtime_genicam_document, which replaces the
// matrix in the block with the default one. The callbacks hold references into the block, and some
// hold the object itself, so both must outlive them.
constexpr std::string_view color_transformation_enable_register = "ColorTransformationEnableRegister";
constexpr std::string_view index_name = "ColorTransformationValueSelectorIndex";
constexpr std::string_view value_register_name = "ColorTransformationValueRegister";

// Gives a feature node its standard namespace and display name, with one text serving as both
// tooltip and description. Visibility, availability and links stay with the caller.
void set_texts(genicam_gen::node_base& node, std::string_view display_name, std::string_view text)
{
    node.NameSpace = GenICam::NameSpace_t::Standard;
    node.ToolTip = std::string(text);
    node.Description = std::string(text);
    node.DisplayName = std::string(display_name);
}

} // namespace

// The model code is used later, in init, to look up the default matrix. Until then the default is
// the identity matrix.
software_ColorTransformation::software_ColorTransformation(device_with_software_props_base& device,
                                                           std::uint32_t model_code)
    : software_prop_base(device), model_code_(model_code)
{
}

// Returns null before anything is added, so a refused camera leaves builder, serializer and
// category as they were. On success the caller must keep the object alive as long as the
// serializer entries, because their reset callbacks capture its address. Moving the returned
// pointer is harmless to them, since the object itself stays where it is on the heap.
std::unique_ptr<software_ColorTransformation>
software_ColorTransformation::create(device_with_software_props_base& device, std::uint32_t model_code,
                                     device_document_builder& builder,
                                     soft_prop_serialization::serializer_object& serializer,
                                     genicam_gen::Category& category, const genicam_gen::link_elem& availability)
{
    // One existing feature out of the three is enough to refuse, since adding the rest would mix
    // the camera's matrix with the software one or duplicate a node name.
    for (const std::string_view name :
         {"ColorTransformationEnable", "ColorTransformationValue", "ColorTransformationValueSelector"})
        if (builder.has_feature(name))
            return nullptr;
    std::unique_ptr<software_ColorTransformation> property(new software_ColorTransformation(device, model_code));
    // Without a property block there is nowhere to keep the values.
    if (property->property_block() == nullptr)
        return nullptr;
    // Needs the block checked above: add_properties dereferences it without a test of its own.
    property->add_properties(builder, serializer, category, availability);
    return property;
}

// Works from the inside out: a register backed by the block, then the node linked to it, then the
// serializer entry for the same field. Links are plain names, so a register and the node using it
// must share the same name constant.
void software_ColorTransformation::add_properties(device_document_builder& builder,
                                                  soft_prop_serialization::serializer_object& serializer,
                                                  genicam_gen::Category& category,
                                                  const genicam_gen::link_elem& availability)
{
    auto& generator = builder.generator();
    auto& block = *property_block();

    genicam_gen::IntReg enable_register;
    enable_register.Name = std::string(color_transformation_enable_register);
    genicam_gen::set_default_length(enable_register, 1);
    auto& added_enable_register = generator.add(std::move(enable_register));
    generator.register_map().add_func_rw<bool>(
        added_enable_register,
        [&block](bool& out) {
            out = block.field(&device_property_fields::color_transformation_enable).load() != 0;
            return std::error_code{};
        },
        [&block](bool value) {
            // Stored as 0 or 1, and read back as true for a nonzero value.
            block.field(&device_property_fields::color_transformation_enable).store(value ? 1 : 0);
            return std::error_code{};
        },
        genicam_gen::entry_reach::only_memory);

    genicam_gen::Boolean enable;
    enable.Name = "ColorTransformationEnable";
    set_texts(enable, "Color Transformation Enable", "Activates the selected Color Transformation module.");
    enable.Visibility = GenICam::Visibility_t::Expert;
    enable.pIsAvailable = availability;
    enable.Streamable = GenICam::YesNo_t::Yes;
    enable.Value = genicam_gen::value_or_link<bool>::from_link(std::string(color_transformation_enable_register));
    generator.add(std::move(enable));
    category.add_feature(genicam_gen::link_elem{"ColorTransformationEnable"});

    // Restoring goes straight to the block, not through the register. A nonzero saved integer, say
    // 5, becomes 1, and the reset callback switches the transformation off whatever argument it
    // gets.
    serializer.add_entry(
        "ColorTransformationEnable",
        [&block](const soft_prop_serialization::ser_entry_value& value) {
            block.field(&device_property_fields::color_transformation_enable).store(value.as_int64() != 0 ? 1 : 0);
        },
        [&block] {
            return std::optional(soft_prop_serialization::ser_entry_value::from_bool(
                block.field(&device_property_fields::color_transformation_enable).load() != 0));
        },
        [&block](std::string_view) { block.field(&device_property_fields::color_transformation_enable).store(0); });

    // Nine elements of 4 bytes. The value register below computes its address as the first address
    // plus index times 4, so these addresses must stay consecutive and in matrix order.
    const auto addresses = generator.register_map().allocate_addresses(9, 4);
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        // The lambdas copy this element accessor, so each address stays tied to its own matrix
        // element after the loop moves on.
        const auto element = block.field(&device_property_fields::color_transformation_matrix, index);
        generator.register_map().add_func_rw_at<float>(
            addresses[index], 4,
            [element](float& out) {
                out = element.load();
                return std::error_code{};
            },
            [element](float value) {
                // The register is reachable by raw writes past the node's
                // limits; the pipeline's matrix is built for this range only.
                if (!std::isfinite(value) || value < lowest_matrix_value || value > highest_matrix_value)
                    return GenICam::make_error_code(GenICam::errors::invalid_parameter);
                // Reached for finite values from -1.0 to 3.0, both ends included. A write of 3.5
                // is refused and the element keeps its former value. NaN would pass both range
                // comparisons, which is why the finite test comes first.
                element.store(value);
                return std::error_code{};
            },
            genicam_gen::entry_reach::only_memory);
    }

    // Holds the selected element in the document itself, with no register behind it. The selector
    // writes it and the value register reads it as its index; it starts at 0, which is Gain00.
    genicam_gen::Integer index;
    index.Name = std::string(index_name);
    index.NameSpace = GenICam::NameSpace_t::Custom;
    index.Value = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    generator.add(std::move(index));

    genicam_gen::FloatReg value_register;
    value_register.Name = std::string(value_register_name);
    value_register.Address = {static_cast<std::int64_t>(addresses.front())};
    // Index 5 gives the first address plus 20, the register of element 5, which the selector calls
    // Gain12.
    value_register.pIndex = {genicam_gen::index_elem{{std::string(index_name)}, 4, {}}};
    value_register.Length = genicam_gen::value_or_link<std::uint64_t>::from_value(4);
    value_register.AccessMode = GenICam::Access_t::RW;
    value_register.Endianess = GenICam::Endianess_t::LittleEndian;
    // The port has to be assigned before the node is moved into the generator on the next line.
    generator.register_map().assign_port(value_register);
    generator.add(std::move(value_register));

    genicam_gen::Float value;
    value.Name = "ColorTransformationValue";
    set_texts(value, "Color Transformation Value",
              "Represents the value of the selected Gain factor or Offset inside the Transformation matrix.");
    value.Visibility = GenICam::Visibility_t::Expert;
    value.pIsAvailable = availability;
    value.Streamable = GenICam::YesNo_t::Yes;
    value.Value = genicam_gen::value_or_link<double>::from_link(std::string(value_register_name));
    // These limits are the same constants the register callback tests, so node and register refuse
    // the same values. The 0.01 step is stated on the node alone; the callback does not check it.
    value.Min = genicam_gen::value_or_link<double>::from_value(lowest_matrix_value);
    value.Max = genicam_gen::value_or_link<double>::from_value(highest_matrix_value);
    value.Inc = genicam_gen::value_or_link<double>::from_value(0.01);
    value.DisplayPrecision = 3;
    generator.add(std::move(value));

    genicam_gen::Enumeration selector;
    selector.Name = "ColorTransformationValueSelector";
    set_texts(selector, "Color Transformation Value Selector",
              "Selects the Gain factor or Offset of the Transformation matrix to access in the selected Color "
              "Transformation module.");
    selector.Visibility = GenICam::Visibility_t::Expert;
    selector.pIsAvailable = availability;
    selector.Value = genicam_gen::value_or_link<std::int64_t>::from_link(std::string(index_name));
    selector.pSelected = {genicam_gen::link_elem{"ColorTransformationValue"}};
    // The entries go to the node the generator returned, because the local one has been moved
    // from.
    auto& added_selector = generator.add(std::move(selector));
    // Elements count row by row: element 5 gives row 5 / 3 = 1 and column 5 % 3 = 2, so "Gain12"
    // with value 5. That value is also the register index, so names and matrix order must change
    // together.
    for (int element = 0; element < 9; ++element) {
        const int row = element / 3;
        const int column = element % 3;
        auto& entry = added_selector.add_entry(fmt::format("Gain{}{}", row, column),
                                               fmt::format("Gain {}{}", row, column), element);
        entry.NameSpace = GenICam::NameSpace_t::Standard;
        entry.ToolTip = fmt::format("Gain {},{} of the transformation matrix.", row, column);
        entry.Description = entry.ToolTip;
    }

    for (std::size_t element = 0; element < 9; ++element) {
        const auto target = block.field(&device_property_fields::color_transformation_matrix, element);
        // The key carries the element index and identifies the value in saved data, so renaming it
        // would cut the link to user sets already stored. The reset callback reads default_matrix_
        // when it runs, not when it is registered, and so gets the matrix that init put there.
        serializer.add_entry(
            fmt::format("ColorTransformation_Idx_{}", element),
            soft_prop_serialization::make_assign_if_in_range_func<lowest_matrix_value, highest_matrix_value>(target),
            [target] {
                return std::optional(
                    soft_prop_serialization::ser_entry_value::from_double(static_cast<double>(target.load())));
            },
            [this, target, element](std::string_view) { target.store(default_matrix_[element]); });
    }

    category.add_feature(genicam_gen::link_elem{"ColorTransformationValueSelector"});
    category.add_feature(genicam_gen::link_elem{"ColorTransformationValue"});

    genicam_gen::Enumeration module_selector;
    module_selector.Name = "ColorTransformationSelector";
    set_texts(module_selector, "Color Transformation Selector",
              "Selects which Color Transformation module is controlled by the various Color Transformation "
              "features.");
    module_selector.Visibility = GenICam::Visibility_t::Expert;
    module_selector.pIsAvailable = availability;
    // A constant, with no register behind it: there is a single module, and its one entry has the
    // value 0.
    module_selector.Value = genicam_gen::value_or_link<std::int64_t>::from_value(0);
    auto& module_entry = module_selector.add_entry("RGBtoRGB", "RGB to RGB", 0);
    module_entry.NameSpace = GenICam::NameSpace_t::Standard;
    module_entry.ToolTip = "RGB to RGB color transformation.";
    module_entry.Description = module_entry.ToolTip;
    generator.add(std::move(module_selector));
    category.add_feature(genicam_gen::link_elem{"ColorTransformationSelector"});
}

// Overwrites the nine matrix elements in the block, including values a client has set. Saved
// values loaded from a user set therefore last only if they are loaded after this call. When no
// matrix is found for the model, the identity or the last one found is stored again.
void software_ColorTransformation::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    if (auto matrix = get_default_color_matrix(document, model_code_))
        default_matrix_ = *matrix;
    auto& block = *property_block();
    for (std::size_t element = 0; element < default_matrix_.size(); ++element)
        block.field(&device_property_fields::color_transformation_matrix, element).store(default_matrix_[element]);
}

} // namespace gds_service::software_prop
