// Resolution of a selector's pSelected list.
#include "genicam_parser/impl/selected_nodes_container.h"

#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/inode.h"

#include <pugixml.hpp>

namespace GenICam::impl {

// Turns the pSelected names of an element into node pointers and links both sides of each
// selection. Names are looked up first and gathered in one array, then the links are made from the
// finished list. An empty or unknown name is logged and skipped, so one bad entry does not cost
// the others.
void selected_nodes_container::resolve(INode& selector, document_services& services, const pugi::xml_node& element)
{
    const std::size_t count = count_child_elements(element, "pSelected");
    if (count == 0) {
        return;
    }
    std::pmr::polymorphic_allocator<INode*> allocator(services.get_memory_resource());
    INode** storage = allocator.allocate(count);
    std::size_t found = 0;
    for (const pugi::xml_node child : find_children(element, "pSelected")) {
        const std::string_view text = child.child_value();
        INode* target = text.empty() ? nullptr : services.find_node(text);
        if (target == nullptr) {
            log_parser_error("{}. Failed to resolve 'pSelected' xml node contents '{}'.", describe_element(element),
                             text);
            continue;
        }
        storage[found++] = target;
    }
    // The array is sized for all names but the span covers only those found: three names with one
    // unknown give room for 3 and a span of 2.
    nodes_ = std::span<INode* const>(storage, found);
    for (INode* target : nodes_) {
        target->get_eval()->add_selecting_node(selector);
        selector.get_eval()->add_invalidated_node(*target);
    }
}

} // namespace GenICam::impl
