// The actions of the fixup rules. Each works on a camera node read into a
// record and returns true when it changed the node. An action written for
// some node kinds is turned into a function over any node by from_overloaded
// (other kinds: nothing changes, false); one written for every kind by
// from_visitor.
#pragma once

#include "genicam_fixup/fixup_rule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace genicam_fixup {

template <class... Lambdas>
struct overloaded : Lambdas... {
    using Lambdas::operator()...;
};

/// The lambdas handle the kinds they name; every other kind is left alone.
template <class... Lambdas>
fixup_action from_overloaded(Lambdas... lambdas)
{
    return [handle = overloaded{std::move(lambdas)..., [](auto&) { return false; }}](genicam_gen::node_variant& node) {
        return std::visit(handle, node);
    };
}

/// The visitor handles every kind (a generic lambda).
template <class Visitor>
fixup_action from_visitor(Visitor visitor)
{
    return [visitor = std::move(visitor)](genicam_gen::node_variant& node) { return std::visit(visitor, node); };
}

/// Pairs of entry names: the first is replaced by the second.
using entry_rename_table = std::vector<std::pair<std::string, std::string>>;

/// Float: when DisplayPrecision is set and equals `expected`, set it to
/// `replacement`, or unset it when there is none.
fixup_action fix_display_precision(std::int64_t expected, std::optional<std::int64_t> replacement);
/// Integer and Float: Representation Linear.
fixup_action set_representation_linear();
/// Every kind that has Streamable: Streamable Yes.
fixup_action set_streamable_yes();
/// Enumeration: renames the entries the table names; true when one changed.
fixup_action rename_entries(const entry_rename_table& renames);
/// Category: Name AnalogControl.
fixup_action rename_analog_category();
/// Category: every pFeature AnalogControls becomes AnalogControl (reports a change always).
fixup_action repair_root_features();
/// Every kind: Visibility := value.
fixup_action set_visibility(GenICam::Visibility_t value);
/// Every kind: pIsLocked := TLParamsLocked.
fixup_action lock_by_tl_params();

} // namespace genicam_fixup
