// One repair of a camera description: a predicate on the camera's XML
// element, which says whether the repair applies, and an action on the
// element read into a node record, which makes the repair and says whether it
// changed the node. Rules are kept per node name in insertion order.
#pragma once

#include "genicam_gen/node_variant.h"

#include <pugixml.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace genicam_fixup {

using fixup_predicate = std::function<bool(const pugi::xml_node&)>;
using fixup_action = std::function<bool(genicam_gen::node_variant&)>;

struct fixup_rule {
    fixup_predicate predicate;
    fixup_action action;
};

struct rule_name_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

/// The rules of each node name (exact, case-sensitive), in insertion order.
using fixup_rule_table = std::unordered_map<std::string, std::vector<fixup_rule>, rule_name_hash, std::equal_to<>>;

} // namespace genicam_fixup
