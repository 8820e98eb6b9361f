// Pointing formula variables at integer nodes (see formula_variable_targets.h).
#include "genicam_gen/formula_variable_targets.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <unordered_map>

namespace genicam_gen {

namespace {

constexpr std::array<std::string_view, 4> formula_kinds{"SwissKnife", "IntSwissKnife", "Converter", "IntConverter"};

struct document_nodes {
    std::unordered_map<std::string_view, pugi::xml_node> by_name;
    std::vector<pugi::xml_node> formulas;
};

bool is_formula(pugi::xml_node element)
{
    const std::string_view kind = element.name();
    for (const std::string_view formula : formula_kinds)
        if (kind == formula)
            return true;
    return false;
}

bool is_boolean_or_enumeration(pugi::xml_node element)
{
    const std::string_view kind = element.name();
    return kind == "Boolean" || kind == "Enumeration";
}

// Walks the element's descendants in document order without recursion: a
// camera's document may nest as deep as it likes.
void add_embedded_formulas(pugi::xml_node element, std::vector<pugi::xml_node>& formulas)
{
    pugi::xml_node at = element.first_child();
    while (at && at != element) {
        if (at.type() == pugi::node_element && is_formula(at))
            formulas.push_back(at);
        if (at.first_child()) {
            at = at.first_child();
            continue;
        }
        while (at != element && !at.next_sibling())
            at = at.parent();
        if (at != element)
            at = at.next_sibling();
    }
}

// The nodes of the root element and of its Groups; the first of a name wins,
// as it does for the parser.
document_nodes collect_nodes(pugi::xml_node document)
{
    document_nodes nodes;
    pugi::xml_node root = document;
    if (document.type() == pugi::node_document) {
        root = document.first_child();
        while (root && root.type() != pugi::node_element)
            root = root.next_sibling();
    }
    const auto visit = [&](pugi::xml_node element) {
        if (const char* name = element.attribute("Name").value(); *name != '\0')
            nodes.by_name.emplace(name, element);
        if (is_formula(element))
            nodes.formulas.push_back(element);
        // Formulas declared inside a node (a register's address formula) are
        // evaluated as much as the document's own; their names are no node's.
        add_embedded_formulas(element, nodes.formulas);
    };
    for (const pugi::xml_node element : root.children()) {
        if (element.type() != pugi::node_element)
            continue;
        if (std::string_view(element.name()) == "Group") {
            for (const pugi::xml_node member : element.children())
                if (member.type() == pugi::node_element)
                    visit(member);
        } else {
            visit(element);
        }
    }
    return nodes;
}

bool names_entries(pugi::xml_node variable)
{
    return std::string_view(variable.attribute("Name").value()).find(".Entry") != std::string_view::npos;
}

bool child_text_is(pugi::xml_node element, const char* child, std::string_view absent_means, std::string_view wanted)
{
    const pugi::xml_node found = element.child(child);
    return (found ? std::string_view(found.text().get()) : absent_means) == wanted;
}

std::string free_name(const document_nodes& nodes, std::string_view base)
{
    std::string name = fmt::format("{}IntegerValue", base);
    for (int suffix = 2; nodes.by_name.contains(name); ++suffix)
        name = fmt::format("{}IntegerValue{}", base, suffix);
    return name;
}

// The integer node that holds the target's value, made when the target holds
// it itself; empty when there is none to take.
std::string integer_holder(document_nodes& nodes, pugi::xml_node target)
{
    const bool boolean = std::string_view(target.name()) == "Boolean";
    if (const pugi::xml_node link = target.child("pValue")) {
        if (!boolean || (child_text_is(target, "OnValue", "1", "1") && child_text_is(target, "OffValue", "0", "0")))
            return link.text().get();
        // A Boolean whose register holds other values than 1 and 0: 1 while
        // the register holds OnValue, as the Boolean reads true.
        const pugi::xml_node on = target.child("OnValue");
        const std::string name = free_name(nodes, target.attribute("Name").value());
        pugi::xml_node knife = target.parent().insert_child_before("IntSwissKnife", target);
        knife.append_attribute("Name") = name.c_str();
        knife.append_child("Visibility").text() = "Invisible";
        pugi::xml_node variable = knife.append_child("pVariable");
        variable.append_attribute("Name") = "V";
        variable.text() = link.text().get();
        knife.append_child("Formula").text() = fmt::format("V = {}", on ? on.text().get() : "1").c_str();
        nodes.by_name.emplace(knife.attribute("Name").value(), knife);
        return name;
    }
    const pugi::xml_node value = target.child("Value");
    if (!value)
        return {};
    const std::string_view text = value.text().get();
    if (boolean && text != "true" && text != "false")
        return {};
    // A Boolean's value as the integer it reads as; made once, never
    // reassigned in place.
    const std::string held(boolean ? std::string_view(text == "true" ? "1" : "0") : text);
    const std::string name = free_name(nodes, target.attribute("Name").value());
    pugi::xml_node integer = target.parent().insert_child_before("Integer", target);
    integer.append_attribute("Name") = name.c_str();
    integer.append_child("Visibility").text() = "Invisible";
    integer.append_child("Value").text() = held.c_str();
    // pValue takes Value's place among the node's elements.
    pugi::xml_node link = target.insert_child_before("pValue", value);
    link.text() = name.c_str();
    target.remove_child(value);
    nodes.by_name.emplace(integer.attribute("Name").value(), integer);
    return name;
}

} // namespace

void read_formula_variables_from_integers(pugi::xml_node document)
{
    document_nodes nodes = collect_nodes(document);
    std::unordered_map<std::string, std::string> holders;
    for (const pugi::xml_node formula : nodes.formulas) {
        for (pugi::xml_node variable : formula.children("pVariable")) {
            const std::string target_name = variable.text().get();
            const auto target = nodes.by_name.find(target_name);
            if (names_entries(variable) || target == nodes.by_name.end() || !is_boolean_or_enumeration(target->second))
                continue;
            auto [holder, made] = holders.try_emplace(target_name);
            if (made)
                holder->second = integer_holder(nodes, target->second);
            if (!holder->second.empty())
                variable.text() = holder->second.c_str();
        }
    }
}

std::vector<std::string> non_integer_formula_variables(pugi::xml_node document)
{
    const document_nodes nodes = collect_nodes(document);
    std::vector<std::string> found;
    for (const pugi::xml_node formula : nodes.formulas) {
        for (const pugi::xml_node variable : formula.children("pVariable")) {
            const auto target = nodes.by_name.find(variable.text().get());
            if (names_entries(variable) || target == nodes.by_name.end() || !is_boolean_or_enumeration(target->second))
                continue;
            found.push_back(fmt::format("{}.{} -> {} ({})", formula.attribute("Name").value(),
                                        variable.attribute("Name").value(), variable.text().get(),
                                        target->second.name()));
        }
    }
    return found;
}

} // namespace genicam_gen
