// The repairs the fixup rules make on node records.
#include "genicam_fixup/fixup_actions.h"

#include <algorithm>

namespace genicam_fixup {

namespace {

// The Category's own Name and the reference to it in Root's pFeature list are rewritten from this
// same pair, so both ends change together; changing one alone would leave Root pointing at a name
// that no longer exists.
constexpr const char* misnamed_analog_category = "AnalogControls";
constexpr const char* analog_category = "AnalogControl";

} // namespace

fixup_action fix_display_precision(std::int64_t expected, std::optional<std::int64_t> replacement)
{
    // An unset DisplayPrecision compares unequal to every number, so such a node is left alone.
    // With expected 2 and replacement 3, a node holding 2 gets 3 and a node holding 4 stays as it
    // is.
    return from_overloaded([expected, replacement](genicam_gen::Float& node) {
        if (node.DisplayPrecision != expected)
            return false;
        node.DisplayPrecision = replacement;
        return true;
    });
}

fixup_action set_representation_linear()
{
    // Integer and Float use different enumeration types for Representation, hence one lambda each;
    // the fallback added by from_overloaded answers false for other kinds.
    return from_overloaded(
        [](genicam_gen::Integer& node) {
            node.Representation = GenICam::IntRepresentation_t::Linear;
            return true;
        },
        [](genicam_gen::Float& node) {
            node.Representation = GenICam::FloatRepresentation_t::Linear;
            return true;
        });
}

fixup_action set_streamable_yes()
{
    return from_visitor([](auto& node) {
        // Decided at compile time for each kind: without this test the visitor would not compile
        // for records that have no Streamable member.
        if constexpr (requires { node.Streamable; }) {
            node.Streamable = GenICam::YesNo_t::Yes;
            return true;
        } else {
            return false;
        }
    });
}

fixup_action rename_entries(const entry_rename_table& renames)
{
    // The table is a function-local static of the caller and outlives every rule.
    return from_overloaded([&renames](genicam_gen::Enumeration& node) {
        bool changed = false;
        for (auto& entry : node.EnumEntries) {
            // The match is on the whole name and is made once per entry, so a new name is not
            // looked up again in the same pass.
            const auto found = std::ranges::find(renames, entry.Name, &entry_rename_table::value_type::first);
            if (found != renames.end()) {
                entry.Name = found->second;
                changed = true;
            }
        }
        return changed;
    });
}

fixup_action rename_analog_category()
{
    return from_overloaded([](genicam_gen::Category& node) {
        // The walk looks up the template after the rules have run, so the renamed node is filled
        // from the AnalogControl template.
        node.Name = analog_category;
        return true;
    });
}

fixup_action repair_root_features()
{
    return from_overloaded([](genicam_gen::Category& node) {
        for (auto& feature : node.pFeature)
            if (feature.name == misnamed_analog_category)
                feature.name = analog_category;
        return true;
    });
}

fixup_action set_visibility(GenICam::Visibility_t value)
{
    return from_visitor([value](auto& node) {
        // There is no member test here, so each kind in the variant must have Visibility for this
        // to compile. An existing value is overwritten; the rule's predicate is what protects it.
        node.Visibility = value;
        return true;
    });
}

fixup_action lock_by_tl_params()
{
    return from_visitor([](auto& node) {
        node.pIsLocked.name = "TLParamsLocked";
        return true;
    });
}

} // namespace genicam_fixup
