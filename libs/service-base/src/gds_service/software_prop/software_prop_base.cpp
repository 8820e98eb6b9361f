// The device links every software property shares.
#include "gds_service/software_prop/software_prop_base.h"

#include "gds_service/device_with_software_props_base.h"
#include "gds_service/software_prop/software_ExposureAuto.h"
#include "gds_service/software_prop/software_FocusAuto.h"
#include "gds_service/software_prop/software_GainAuto.h"
#include "gds_service/software_prop/software_IrisAuto.h"
#include "gds_service/software_prop/software_PolPixelFormatAdjust.h"
#include "gds_service/software_prop/software_balance_ratio_auto.h"
#include "gds_service/software_prop/software_hook_UserSet.h"
#include "gds_service/software_prop/software_prop_factories.h"

namespace gds_service::software_prop {

// Ties every software property to its device and supplies the slot-indexed factory table from
// which properties are made. The constructor takes the property block from the device once and
// keeps it, so the device must be able to answer property_block() before a property is built and
// must outlive it. Log ids and events are forwarded to the device on each call. A factory hands
// its arguments on to the create function of one property class, and a null result from there
// passes through to the caller unchanged.
software_prop_base::software_prop_base(device_with_software_props_base& device)
    : device_(device), property_block_(device.property_block())
{
}

std::string_view software_prop_base::device_log_id() const
{
    return device_.get_log_id();
}

void software_prop_base::raise_device_event(std::uint64_t event_id)
{
    device_.raise_device_event(event_id, 0);
}

const software_prop_factories& default_software_prop_factories()
{
    // Built on the first call and shared afterwards; the language makes this initialisation happen
    // once even when several threads arrive together.
    static const software_prop_factories factories = [] {
        // The braces leave each slot holding an empty std::function. ColorTransformation is not
        // assigned below and stays empty, and calling an empty one throws std::bad_function_call,
        // so a caller has to test a slot before using it.
        software_prop_factories list{};
        // Indexing by enumerator keeps factory and slot together if the enum is reordered. The
        // serializer parameter is unnamed because this create does not take it, but the signature
        // must still match software_prop_factory.
        list[static_cast<std::size_t>(software_prop_slot::PolPixelFormatAdjust)] =
            [](device_with_software_props_base& device, device_document_builder& builder,
               soft_prop_serialization::serializer_object&) -> std::unique_ptr<software_prop_base> {
            return software_PolPixelFormatAdjust::create(device, builder);
        };
        // Unlike the other factories, this one passes the serializer on. The hook holds it by
        // reference, so the serializer has to live at least as long as the property.
        list[static_cast<std::size_t>(software_prop_slot::hook_UserSet)] =
            [](device_with_software_props_base& device, device_document_builder& builder,
               soft_prop_serialization::serializer_object& serializer) -> std::unique_ptr<software_prop_base> {
            return software_hook_UserSet::create(device, builder, serializer);
        };
        list[static_cast<std::size_t>(software_prop_slot::GainAuto)] =
            [](device_with_software_props_base& device, device_document_builder& builder,
               soft_prop_serialization::serializer_object&) -> std::unique_ptr<software_prop_base> {
            return software_GainAuto::create(device, builder);
        };
        list[static_cast<std::size_t>(software_prop_slot::ExposureAuto)] =
            [](device_with_software_props_base& device, device_document_builder& builder,
               soft_prop_serialization::serializer_object&) -> std::unique_ptr<software_prop_base> {
            return software_ExposureAuto::create(device, builder);
        };
        list[static_cast<std::size_t>(software_prop_slot::IrisAuto)] =
            [](device_with_software_props_base& device, device_document_builder& builder,
               soft_prop_serialization::serializer_object&) -> std::unique_ptr<software_prop_base> {
            return software_IrisAuto::create(device, builder);
        };
        list[static_cast<std::size_t>(software_prop_slot::FocusAuto)] =
            [](device_with_software_props_base& device, device_document_builder& builder,
               soft_prop_serialization::serializer_object&) -> std::unique_ptr<software_prop_base> {
            return software_FocusAuto::create(device, builder);
        };
        list[static_cast<std::size_t>(software_prop_slot::BalanceRatioAuto)] =
            [](device_with_software_props_base& device, device_document_builder& builder,
               soft_prop_serialization::serializer_object&) -> std::unique_ptr<software_prop_base> {
            return software_BalanceRatioAuto::create(device, builder);
        };
        return list;
    }();
    return factories;
}

} // namespace gds_service::software_prop
