// Finding a description's register port.
#include "genicam_gen/camera_port.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace genicam_gen {

namespace {

// Every element of the tree, in document order, without recursion.
template <typename Visit>
void for_each_element(const pugi::xml_node& root, Visit visit)
{
    // Starts at the children of `root`, so `visit` never gets `root` itself.
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            visit(node);
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // From a leaf, climbs until an ancestor has a next sibling. The comparison with `root`
        // keeps the walk inside the subtree when `root` has siblings of its own.
        while (node && !node.next_sibling() && node != root) {
            node = node.parent();
        }
        if (!node || node == root) {
            break;
        }
        node = node.next_sibling();
    }
}

} // namespace

std::string camera_register_port_name(const pugi::xml_node& document)
{
    std::vector<std::string_view> ports;
    // The keys are views into the document's own text, so the document must stay unchanged until
    // the result is copied out.
    std::unordered_map<std::string_view, std::size_t> references;
    // Ports usually come last in a description: find them all before counting.
    for_each_element(document, [&](const pugi::xml_node& element) {
        if (std::string_view(element.name()) == "Port" && !element.child("ChunkID") && !element.child("EventID")) {
            const std::string_view name = element.attribute("Name").as_string();
            // The map has no order, so `ports` keeps document order for the tie-break, and a
            // repeated Name enters it only once.
            if (!name.empty() && references.emplace(name, 0).second) {
                ports.push_back(name);
            }
        }
    });
    if (ports.size() > 1) {
        for_each_element(document, [&](const pugi::xml_node& element) {
            if (std::string_view(element.name()) == "pPort") {
                // References to chunk or event ports are not in the map and go uncounted.
                if (const auto found = references.find(element.child_value()); found != references.end()) {
                    ++found->second;
                }
            }
        });
    }
    std::string_view best;
    std::size_t best_count = 0;
    for (const std::string_view name : ports) {
        // The first port is taken even with no references. With counts 0, 2, 2 the second replaces
        // it and the third does not, since 2 > 2 fails.
        if (best.empty() || references[name] > best_count) {
            best = name;
            best_count = references[name];
        }
    }
    return best.empty() ? std::string(default_camera_port_name) : std::string(best);
}

} // namespace genicam_gen
