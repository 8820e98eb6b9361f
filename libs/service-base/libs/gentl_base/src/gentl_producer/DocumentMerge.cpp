// The GenICam document merge.
#include "gentl_producer/DocumentMerge.h"

#include "gentl_producer/ApiTrace.h"
#include "gentl_producer/gentl_api.h"
#include "gds_helper/log/log.h"
#include "genicam_gen/xml_serialize.h"

#include <pugixml.hpp>
#include <spdlog/logger.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace GenTL::Producer::Util {
namespace {

// Merges one GenICam XML document into another in two passes: categories first, by uniting their
// members, then the other nodes, by comparing priorities. Nodes are matched by their Name
// attribute alone, and Groups are looked through on both sides, so a node is found wherever it is
// nested. merge_into_generated wraps the text version, which parses both texts, merges the trees
// and serializes the result; an empty text signals failure between them.
constexpr const char* root_name = "RegisterDescription";

bool is_group(const pugi::xml_node& node)
{
    return std::strcmp(node.name(), "Group") == 0;
}

// Every element below `parent` that is not a Group, in document order,
// entering Groups where they stand.
void collect_elements(const pugi::xml_node& parent, std::vector<pugi::xml_node>& categories,
                      std::vector<pugi::xml_node>& others)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        // A Group is never collected itself, only its contents, which is why nodes from an
        // incoming Group end up without it.
        if (is_group(child))
            collect_elements(child, categories, others);
        else if (std::strcmp(child.name(), "Category") == 0)
            categories.push_back(child);
        else
            others.push_back(child);
    }
}

// Searches depth first in document order and returns the first match, or a null node that tests
// false. The returned node is a handle into the tree, so changes through it alter the document.
pugi::xml_node find_by_name(const pugi::xml_node& parent, const char* name)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (std::strcmp(child.attribute("Name").value(), name) == 0)
            return child;
        if (is_group(child)) {
            if (pugi::xml_node found = find_by_name(child, name))
                return found;
        }
    }
    return {};
}

std::vector<std::string> member_names(const pugi::xml_node& category)
{
    std::vector<std::string> names;
    for (pugi::xml_node member = category.child("pFeature"); member; member = member.next_sibling("pFeature")) {
        const char* text = member.child_value();
        // Empty pFeature elements are skipped, so no nameless member is carried over.
        if (*text != '\0')
            names.emplace_back(text);
    }
    return names;
}

// A missing MergePriority counts as 0, and so does text that strtoll cannot read as a number.
// Negative values work too, letting a node rank below one without a priority.
long long merge_priority(const pugi::xml_node& node)
{
    const pugi::xml_node priority = node.child("MergePriority");
    return priority ? std::strtoll(priority.child_value(), nullptr, 10) : 0;
}

bool parse(pugi::xml_document& document, std::string_view text)
{
    // load_buffer parses its own copy of the text, so the view need not outlive the call. An empty
    // text has no document element and fails.
    return document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
}

} // namespace

bool merge_documents_into(pugi::xml_document& destination, const pugi::xml_document& incoming)
{
    pugi::xml_node target_root = destination.child(root_name);
    const pugi::xml_node incoming_root = incoming.child(root_name);
    if (!target_root || !incoming_root)
        return false;

    std::vector<pugi::xml_node> categories;
    std::vector<pugi::xml_node> nodes;
    // Everything is collected before the destination changes; the incoming tree is only read, so
    // the handles stay valid throughout.
    collect_elements(incoming_root, categories, nodes);

    for (const pugi::xml_node& category : categories) {
        pugi::xml_node found = find_by_name(target_root, category.attribute("Name").value());
        if (!found) {
            target_root.append_copy(category);
            continue;
        }
        // Existing members keep their order and new ones go to the end: A, B merged with B, C
        // gives A, B, C.
        const std::vector<std::string> present = member_names(found);
        for (const std::string& name : member_names(category)) {
            if (std::find(present.begin(), present.end(), name) == present.end())
                found.append_child("pFeature").text().set(name.c_str());
        }
    }

    for (const pugi::xml_node& node : nodes) {
        pugi::xml_node found = find_by_name(target_root, node.attribute("Name").value());
        if (!found) {
            target_root.append_copy(node);
            continue;
        }
        // Strictly greater, so a tie keeps the destination's node: incoming 1 against none
        // replaces it, 0 against none does not.
        if (merge_priority(node) > merge_priority(found)) {
            pugi::xml_node parent = found.parent();
            // The copy goes in before the old node is removed, since that node marks the position.
            // Using its direct parent keeps the replacement inside the same Group.
            parent.insert_copy_after(node, found);
            parent.remove_child(found);
        }
    }
    return true;
}

std::string merge_genicam_documents(std::string_view generated, std::string_view extra)
{
    pugi::xml_document incoming;
    pugi::xml_document destination;
    // Parsing happens into local documents, so a failure at this point or in the merge leaves
    // nothing half done for the caller.
    if (!parse(incoming, extra) || !parse(destination, generated))
        return {};
    if (!merge_documents_into(destination, incoming))
        return {};
    // The default parse options drop an existing declaration, so this adds the only one; it must
    // be prepended because XML allows it only at the very start.
    pugi::xml_node declaration = destination.prepend_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    return genicam_gen::serialize_to_string(destination);
}

Error merge_into_generated(std::string& document, std::string_view extra)
{
    // The merge reads document and builds a separate string, so document is overwritten only once
    // the result is known to be non-empty.
    std::string merged = merge_genicam_documents(document, extra);
    if (merged.empty()) {
        // The logger pointer may be null, in which case the warning is skipped but the error is
        // still returned.
        if (spdlog::logger* logger = general_logger(gds_helper::log::level::warn))
            logger->warn("A GenICam document could not be merged into the generated one; the generated one is kept");
        return {GC_ERR_INVALID_VALUE, "The GenICam document to merge does not parse or has no RegisterDescription"};
    }
    document = std::move(merged);
    return {};
}

} // namespace GenTL::Producer::Util
