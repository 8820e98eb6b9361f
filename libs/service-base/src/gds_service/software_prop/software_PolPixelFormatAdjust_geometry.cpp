// Width, Height, the offsets and the auto-function region in output pixels
// while processed formats are on: each 2x2 polarizer cell of the sensor is one
// output pixel, so reads are halved and writes doubled on their way to the
// camera, and the camera's own formulas keep computing in sensor pixels.
#include "gds_service/software_prop/software_PolPixelFormatAdjust.h"

#include "gds_helper/log/log.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace gds_service::software_prop {
namespace {

// Puts the client's size, offset and region features in output pixels, while the camera's own
// nodes move to names ending in _orig and stay in sensor pixels. When the document is built,
// add_geometry rewires the nodes: offsets and region go through formula converters, Width and
// Height through registers whose handlers are the read and write methods below. At run time these
// handlers reach the camera's nodes through with_camera_nodes and scale by two only while
// processed formats are enabled. Width and Height are also stored in the property block, so the
// producer's output size follows the camera's.
void replace_variable_target(std::vector<genicam_gen::variable_elem>& variables, std::string_view old_target,
                             std::string_view new_target)
{
    // Only the node that a variable points to changes, not the variable's own name, so the formula
    // text that uses the variable stays valid. A formula without such a variable is left as it is.
    for (auto& variable : variables)
        if (variable.node.name == old_target)
            variable.node.name = std::string(new_target);
}

// Splits a camera integer in two: the camera's node gets the name with _orig, and the node under
// the old name reaches it through a converter. `inc` becomes the constant step of the client's
// node, the same with the switch on or off.
void add_processed_pf_converter(device_document_builder& builder, std::string_view name, std::int64_t inc)
{
    const std::string camera_name = fmt::format("{}_orig", name);
    auto renamed = builder.rename_and_duplicate_integer(name, camera_name);
    // A camera without the feature simply has nothing to convert.
    if (!renamed)
        return;
    // Keeps the camera's node out of saved feature sets, where it would stand beside the client's
    // node with the same setting in another unit.
    renamed->camera.Streamable = GenICam::YesNo_t::No;

    genicam_gen::IntConverter converter;
    converter.Name = fmt::format("{}_processed_pf_converter", name);
    converter.pVariable.push_back(genicam_gen::variable_elem{"V", genicam_gen::link_to("ProcessedPixelFormatsEnable")});
    // FROM is the client's value and TO the camera's. With the switch on, a client's OffsetX of
    // 100 is written as 200 and a camera value of 200 is read as 100; with it off, both formulas
    // pass the value unchanged.
    converter.FormulaTo = "FROM * (V ? 2 : 1)";
    converter.FormulaFrom = "TO / (V ? 2 : 1)";
    converter.pValue = genicam_gen::link_to(camera_name);
    auto& added = builder.generator().add(std::move(converter));

    auto& software = renamed->software;
    software.Value = genicam_gen::value_or_link<std::int64_t>::from_link(added.Name);
    software.DisplayName = std::string(name);
    // No bounds are set on the client's node itself, because a constant in sensor pixels would be
    // wrong by a factor of two while the switch is on.
    software.Min = {};
    software.Max = {};
    software.Inc = genicam_gen::value_or_link<std::int64_t>::from_value(inc);
}

std::string_view dimension_name(software_PolPixelFormatAdjust::dimension which)
{
    return which == software_PolPixelFormatAdjust::dimension::width ? "Width" : "Height";
}

} // namespace

void software_PolPixelFormatAdjust::add_geometry(device_document_builder& builder)
{
    add_processed_pf_converter(builder, "OffsetX", 4);
    add_processed_pf_converter(builder, "OffsetY", 4);
    add_processed_pf_converter(builder, "AutoFunctionsROIHeight", 2);
    add_processed_pf_converter(builder, "AutoFunctionsROIWidth", 2);
    add_processed_pf_converter(builder, "AutoFunctionsROITop", 2);
    add_processed_pf_converter(builder, "AutoFunctionsROILeft", 2);

    // The camera's formulas expect sensor pixels, but the names Width and Height now lead to the
    // client's nodes. Left alone, a 2448 x 2048 sensor would enter them as 1224 x 1024 with
    // processed formats on, a quarter of the area. A formula the builder does not find is skipped.
    if (auto* formula = builder.find_or_import_int_swiss_knife("CalcImagePayloadSize")) {
        replace_variable_target(formula->pVariable, "Width", "Width_orig");
        replace_variable_target(formula->pVariable, "Height", "Height_orig");
    }
    for (const std::string_view name : {"CurrentFormatBytes", "MaxFPSFromMemory"})
        if (auto* formula = builder.find_or_import_swiss_knife(name)) {
            replace_variable_target(formula->pVariable, "Width", "Width_orig");
            replace_variable_target(formula->pVariable, "Height", "Height_orig");
        }
    if (auto* formula = builder.find_or_import_swiss_knife("Vmax"))
        replace_variable_target(formula->pVariable, "Height", "Height_orig");
    if (auto* formula = builder.find_or_import_swiss_knife("UnboundedHmaxMin"))
        replace_variable_target(formula->pVariable, "Width", "Width_orig");

    // The formulas above already name Width_orig and Height_orig, which come into being here; the
    // links are plain names, so both steps belong to the same build.
    add_dimension(builder, dimension::width);
    add_dimension(builder, dimension::height);
}

// Width and Height use registers with handlers instead of a converter, because their reads and
// writes must also update the property block and their limits must be halved on each read.
void software_PolPixelFormatAdjust::add_dimension(device_document_builder& builder, dimension which)
{
    const std::string_view name = dimension_name(which);
    auto renamed = builder.rename_and_duplicate_integer(name, fmt::format("{}_orig", name));
    if (!renamed)
        return;
    renamed->camera.Streamable = GenICam::YesNo_t::No;
    auto& software = renamed->software;
    auto& generator = builder.generator();

    genicam_gen::IntReg forward;
    forward.Name = fmt::format("{}_Fwd_Register", name);
    genicam_gen::set_default_length(forward, 8);
    // The values change with the switch; a client must never keep the other mode's.
    forward.Cachable = GenICam::CachingMode_t::NoCache;
    auto& added_forward = generator.add(std::move(forward));
    // The handlers capture `this`, so the property has to live as long as the register map can
    // call them.
    generator.register_map().add_func_rw<std::int64_t>(
        added_forward, [this, which](std::int64_t& out) { return read_dimension(which, out); },
        [this, which](std::int64_t value) { return write_dimension(which, value); });
    software.Value = make_value_link<std::int64_t>(added_forward);

    struct bound_register {
        bound what;
        std::string_view suffix;
        genicam_gen::value_or_link<std::int64_t> genicam_gen::Integer::*field;
    };
    // One pass per limit: the member pointer says which field of the client's node is linked to
    // the new register, and `what` tells the shared handler which camera limit to read.
    for (const auto& [what, suffix, field] : {bound_register{bound::min, "_Min_Register", &genicam_gen::Integer::Min},
                                              bound_register{bound::max, "_Max_Register", &genicam_gen::Integer::Max},
                                              bound_register{bound::inc, "_Inc_Register", &genicam_gen::Integer::Inc}}) {
        genicam_gen::IntReg limit;
        limit.Name = fmt::format("{}{}", name, suffix);
        limit.AccessMode = GenICam::Access_t::RO;
        limit.Cachable = GenICam::CachingMode_t::NoCache;
        genicam_gen::set_default_length(limit, 8);
        auto& added_limit = generator.add(std::move(limit));
        // The empty setter goes with the RO access mode: limits come from the camera and are not
        // written.
        generator.register_map().add_func_rw<std::int64_t>(
            added_limit,
            [this, which, what](std::int64_t& out) { return read_dimension_bound(which, what, out); }, {});
        software.*field = make_value_link<std::int64_t>(added_limit);
    }
    // A new pixel format can flip the switch and with it the unit of the size, so a change there
    // must make clients read the value and limits again.
    software.pInvalidator.push_back(genicam_gen::link_to("PixelFormatRegister_service"));
}

std::error_code software_PolPixelFormatAdjust::read_dimension(dimension which, std::int64_t& out)
{
    // with_camera_nodes supplies the document's lock and returns an error before init has bound
    // the nodes, so the body can use the node pointers directly.
    return with_camera_nodes([&](GenICam::IEnumeration&) -> std::error_code {
        GenICam::IInteger* camera = which == dimension::width ? width_orig_ : height_orig_;
        if (camera == nullptr)
            return GenICam::make_error_code(GenICam::errors::invalid_document);
        auto value = camera->get_val(0);
        if (!value)
            return value.error();
        // With the switch off the camera's value is passed through and the block is left alone.
        if (!processed_enabled()) {
            out = *value;
            return {};
        }
        // Reading also refreshes the block, so a size that changed in the camera by another path
        // reaches the producer's fields too. A camera width of 2448 gives 1224 here and in
        // output_width.
        out = *value / 2;
        auto& block = *property_block();
        block
            .field(which == dimension::width ? &device_property_fields::output_width
                                             : &device_property_fields::output_height)
            .store(static_cast<std::int32_t>(out), std::memory_order_relaxed);
        return {};
    });
}

// Writes the camera first and the block second; a refused write returns early and leaves the block
// with the size still in force.
std::error_code software_PolPixelFormatAdjust::write_dimension(dimension which, std::int64_t value)
{
    return with_camera_nodes([&](GenICam::IEnumeration&) -> std::error_code {
        GenICam::IInteger* camera = which == dimension::width ? width_orig_ : height_orig_;
        if (camera == nullptr)
            return GenICam::make_error_code(GenICam::errors::invalid_document);
        const bool enabled = processed_enabled();
        // A value whose double does not fit is no size of any sensor.
        constexpr std::int64_t limit = std::int64_t{1} << 40;
        // The check stands before the doubling: at the limit of 2^40 the product is 2^41, which
        // fits in 64 bits, while an unchecked value near the type's maximum would overflow.
        // Without doubling there is nothing to guard.
        if (enabled && (value > limit || value < -limit))
            return GenICam::make_error_code(GenICam::errors::out_of_range);
        const std::int64_t sensor_value = enabled ? value * 2 : value;
        if (which == dimension::width)
            GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def, "Writing Width={}", sensor_value);
        else
            GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::def, "Writing Height={}", sensor_value);
        if (const std::error_code error = camera->set_val(sensor_value, 0))
            return error;
        if (enabled) {
            // The size the producer converts to is what the camera now delivers.
            auto read_back = camera->get_val(0);
            // The camera may settle on a size other than the one written, so its read-back is
            // halved for the block. A client's 612 is sent as 1224, and a read-back of 1224 stores
            // 612. If the read-back fails, the client's value is used, since the camera did accept
            // the write.
            const std::int64_t half = read_back ? *read_back / 2 : value;
            auto& block = *property_block();
            block
                .field(which == dimension::width ? &device_property_fields::output_width
                                                 : &device_property_fields::output_height)
                .store(static_cast<std::int32_t>(half), std::memory_order_relaxed);
        }
        return {};
    });
}

// Derives each limit from the camera at the time of the read, as limits can move with other
// settings. `out` is written only on success.
std::error_code software_PolPixelFormatAdjust::read_dimension_bound(dimension which, bound what, std::int64_t& out)
{
    return with_camera_nodes([&](GenICam::IEnumeration&) -> std::error_code {
        GenICam::IInteger* camera = which == dimension::width ? width_orig_ : height_orig_;
        if (camera == nullptr)
            return GenICam::make_error_code(GenICam::errors::invalid_document);
        auto value = what == bound::min ? camera->get_min(0) : what == bound::max ? camera->get_max(0)
                                                                                  : camera->get_inc(0);
        if (!value)
            return value.error();
        // With the switch on, a maximum of 2448 becomes 1224 and an increment of 4 becomes 2; an
        // increment of 1 would halve to 0 and is held at 1.
        if (!processed_enabled())
            out = *value;
        else if (what == bound::inc)
            // An increment of 0 would make every value invalid to a client.
            out = std::max<std::int64_t>(1, *value / 2);
        else
            out = *value / 2;
        return {};
    });
}

} // namespace gds_service::software_prop
