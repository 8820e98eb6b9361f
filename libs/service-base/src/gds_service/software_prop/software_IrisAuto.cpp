// The software IrisAuto: its mode, bounds and iris write-back.
#include "gds_service/software_prop/software_IrisAuto.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_service/device_document_builder.h"
#include "gds_service/device_property_block.h"
#include "gds_service/device_with_software_props_base.h"
#include "gds_service/software_prop/software_auto_frame.h"
#include "genicam_parser/igenicam_doc.h"
#include "genicam_parser/iinteger.h"

namespace gds_service::software_prop {

// Gives a camera an IrisAuto enumeration and moves iris positions between the camera's Iris node
// and the shared property block. add_features extends the document under construction, and
// init_from_runtime_genicam_document later finds the live node and fills in the bounds, the
// current position and the PWM flag. The bounds are not offered as features: they go from the
// camera straight into the block. The mode setter and the write-back pass on iris_node_, which is
// null until that initialisation has run to its end.
std::unique_ptr<software_IrisAuto> software_IrisAuto::create(device_with_software_props_base& device,
                                                             device_document_builder& builder)
{
    auto property = std::make_unique<software_IrisAuto>(device);
    if (!property->add_features(builder))
        return nullptr;
    return property;
}

bool software_IrisAuto::add_features(device_document_builder& builder)
{
    // Without the shared block there is nowhere to keep the mode and bounds.
    if (property_block() == nullptr || builder.has_feature("IrisAuto"))
        return false;
    auto* iris = builder.find_or_import_integer("Iris");
    // Lens is searched for once Iris is known to exist, so a camera without an Integer Iris leaves
    // the document without an extra category import.
    auto* lens = iris != nullptr ? builder.find_or_import_category("Lens") : nullptr;
    if (iris == nullptr || lens == nullptr)
        return false;
    add_properties(builder, *iris, *lens);
    return true;
}

software_IrisAuto::software_IrisAuto(device_with_software_props_base& device) : software_prop_base(device) {}

void software_IrisAuto::add_properties(device_document_builder& builder, genicam_gen::Integer& iris,
                                       genicam_gen::Category& lens)
{
    // The register has no storage of its own: reads and writes go through these callbacks to the
    // block's iris_auto field. They capture this, so the object must outlive the register's use.
    const auto& mode_register = add_mode_register(
        builder, "IrisAutoRegister", [this](std::uint32_t& value) { return register_getter(value); },
        [this](std::uint32_t value) { return register_setter(value); });
    add_auto_enumeration(builder, "IrisAuto", mode_register, {"Sets the automatic iris control mode.", "Auto Iris"},
                         {{"Off", 0, {"Iris is User controlled.", "Off"}},
                          {"Continuous", 1, {"Iris is constantly adjusted by the device.", "Continuous"}}},
                         GenICam::NameSpace_t::Custom);
    lens.insert_feature_before("Iris", {"IrisAuto"});
    wire_camera_feature(iris, iris.pInvalidator, "IrisAutoRegister", "IrisAuto", auto_event_id::iris);
    // 1 is the value of the Continuous entry, so the iris automatic is active from the start.
    property_block()->field(&device_property_fields::iris_auto).store(1);
}

std::error_code software_IrisAuto::register_getter(std::uint32_t& value) const
{
    value = property_block()->field(&device_property_fields::iris_auto).load();
    return {};
}

std::error_code software_IrisAuto::register_setter(std::uint32_t value)
{
    auto& block = *property_block();
    // The helper receives the mode field and the iris field together with the node, so changing
    // the mode can involve the camera's position as well as the flag.
    return set_continuous_mode(device(), iris_node_, block.field(&device_property_fields::iris_auto),
                               block.field(&device_property_fields::iris), value);
}

// The reads run in the order minimum, maximum, current position, and stop at the first failure.
// Values stored before it stay in the block, but iris_node_ is left unchanged.
void software_IrisAuto::init_from_runtime_genicam_document(GenICam::IGenICamDoc& document)
{
    using kind = GenICam::interface_kind;
    auto* iris = dynamic_cast<GenICam::IInteger*>(document.find_node("Iris", kind::IInteger));
    if (iris == nullptr)
        return;
    auto& block = *property_block();
    const auto fail = [this](std::string_view what) {
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} Failed to fetch '{}', needed for software_auto.", device_log_id(), what);
    };
    const auto lowest = iris->get_min(0);
    if (!lowest)
        return fail("Iris.Min");
    block.field(&device_property_fields::iris_min).store(*lowest);
    const auto highest = iris->get_max(0);
    if (!highest)
        return fail("Iris.Max");
    block.field(&device_property_fields::iris_max).store(*highest);
    const auto current = iris->get_val(0);
    if (!current)
        return fail("Iris.Value");
    block.field(&device_property_fields::iris).store(*current);
    // IrisAutoMin is optional and replaces the bound taken from Iris.Min, so it has to be handled
    // after that store. With Iris.Min 0 and IrisAutoMin 20, iris_min ends as 20; if the node is
    // absent or unreadable it stays 0.
    if (auto* auto_min = dynamic_cast<GenICam::IInteger*>(document.find_node("IrisAutoMin", kind::IInteger)))
        if (const auto value = auto_min->get_val(0))
            block.field(&device_property_fields::iris_min).store(*value);
    // The presence of the node is what counts here; its value is not read. The flag is set but not
    // cleared in this method.
    if (document.find_node("PWMIris", kind::IInteger) != nullptr)
        block.field(&device_property_fields::has_pwm_iris).store(1);
    // Assigned after the required reads, so a non-null node means that the range and position were
    // fetched.
    iris_node_ = iris;
}

void software_IrisAuto::write_auto_values()
{
    auto& block = *property_block();
    // iris_result carries the posted position and iris the one known from the camera. The mode is
    // sampled at the call, so a switch to Off is seen on the next write-back.
    write_back_posted_value(*this, iris_node_, "Iris", block.field(&device_property_fields::iris_result),
                            block.field(&device_property_fields::iris), auto_event_id::iris,
                            block.field(&device_property_fields::iris_auto).load() != 0);
}

} // namespace gds_service::software_prop
