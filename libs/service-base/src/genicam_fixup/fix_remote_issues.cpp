// The walk over a camera description and the repair of one element.
#include "genicam_fixup/fix_remote_issues.h"

#include "genicam_fixup/element_patch.h"
#include "genicam_fixup/fixup_actions.h"
#include "genicam_fixup/fixup_predicates.h"
#include "genicam_gen/xml_reader.h"

#include <array>
#include <string_view>
#include <vector>

namespace genicam_fixup {

namespace {

/// Features a transport layer must not let change while it streams; they get
/// pIsLocked TLParamsLocked when the camera lacks a lock of its own.
constexpr std::array<std::string_view, 11> tl_params_locked_names{
    "Width",           "Height",          "BinningHorizontal",     "BinningVertical",
    "DecimationHorizontal", "DecimationVertical", "PixelFormat", "GevGVSPExtendedIDMode",
    "ChunkModeActive", "ChunkEnable",     "UserSetLoad",
};

bool named(const pugi::xml_node& node, std::string_view name)
{
    return std::string_view(node.name()) == name;
}

bool has_tl_params_locked(const pugi::xml_node& root)
{
    for (const auto child : root.children("Integer"))
        if (std::string_view(child.attribute("Name").value()) == "TLParamsLocked")
            return true;
    return false;
}

/// The shared rules plus, for this one document, the TLParamsLocked rules
/// behind them; the shared table itself is never changed.
class rule_lookup {
public:
    rule_lookup(const fixup_rule_table& shared, bool lock_by_tl_params_enabled) : shared_(shared)
    {
        if (lock_by_tl_params_enabled)
            for (const auto name : tl_params_locked_names)
                added_[std::string(name)].push_back({lacks_is_locked, lock_by_tl_params()});
    }

    /// The rules of the name, shared ones first, in order.
    std::vector<const fixup_rule*> rules_of(std::string_view name) const
    {
        std::vector<const fixup_rule*> rules;
        for (const auto* table : {&shared_, &added_})
            if (const auto found = table->find(name); found != table->end())
                for (const auto& rule : found->second)
                    rules.push_back(&rule);
        return rules;
    }

private:
    const fixup_rule_table& shared_;
    fixup_rule_table added_;
};

/// What one repair walk shares between the elements it visits.
struct walk_context {
    const rule_lookup& lookup;
    const fixup_template_registry& templates;
    pugi::xml_document scratch;
};

void apply_fixups_to_element(walk_context& context, pugi::xml_node element, std::string_view name)
{
    const auto& templates = context.templates;
    const auto rules = context.lookup.rules_of(name);
    // Predicates look at the element as it stands before any repair.
    std::vector<bool> holds;
    holds.reserve(rules.size());
    for (const auto* rule : rules)
        holds.push_back(rule->predicate(element));
    const bool any_rule = std::ranges::find(holds, true) != holds.end();
    if (!any_rule && !templates.find(name))
        return;

    const auto original = genicam_gen::read_node(element);
    if (!original)
        return; // a form the records cannot hold is left as it is
    auto node = *original;
    bool changed = false;
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (holds[i])
            changed = rules[i]->action(node) || changed;
    // A rule may have renamed the node; its template is then the new name's.
    const auto template_name = changed ? std::string(genicam_gen::node_name(node)) : std::string(name);
    if (const auto* found = templates.find(template_name))
        changed = fill_from_template(*found, node) || changed;
    if (changed)
        patch_element(element, *original, node, context.scratch);
}

/// Every child in document order, descending into Group elements; node
/// elements' own children (EnumEntry, pFeature ...) are not visited. Climbing
/// back out follows parent links, so deep Group nesting costs no stack.
void walk_fixup_tree(walk_context& context, pugi::xml_node root)
{
    auto node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            if (named(node, "Group")) {
                if (const auto first = node.first_child()) {
                    node = first;
                    continue;
                }
            } else {
                apply_fixups_to_element(context, node, node.attribute("Name").value());
            }
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (!node || node == root)
                return;
        }
        node = node.next_sibling();
    }
}

} // namespace

void fix_remote_GenICam_issues(const genicam_fixup_data& data, pugi::xml_node root)
{
    if (!root)
        return;
    const rule_lookup lookup(data.rules, has_tl_params_locked(root));
    walk_context context{lookup, data.templates, {}};
    walk_fixup_tree(context, root);
}

} // namespace genicam_fixup
