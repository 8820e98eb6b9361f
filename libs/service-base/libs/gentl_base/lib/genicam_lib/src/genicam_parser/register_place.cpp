#include "genicam_parser/register_place.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/float_pindex_type.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/integer_pindex_type.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/register_place_source.h"

namespace GenICam {

expected<register_place> get_register_place(INode& node, std::uint32_t flags)
{
    const auto* source = dynamic_cast<const impl::register_place_source*>(&node);
    if (source == nullptr)
        return std::unexpected(make_error_code(errors::invalid_parameter));
    auto place = source->current_place(flags);
    if (!place)
        return std::unexpected(place.error());
    return register_place{place->first, place->second};
}

std::vector<INode*> get_reached_registers(INode& node)
{
    // Every node joins the set once, so a description whose links loop ends
    // the walk after at most all of its nodes.
    impl::node_set walked(node.get_eval());
    std::vector<INode*> registers;
    for (std::size_t next = 0; next < walked.members().size(); ++next) {
        INode* current = walked.members()[next]->get_inode();
        std::vector<INode*> links;
        if (const auto* source = dynamic_cast<const impl::register_place_source*>(current)) {
            registers.push_back(current);
            source->collect_place_links(links);
        }
        if (const auto* indexed = dynamic_cast<const impl::integer_pIndex_type*>(current)) {
            links.push_back(indexed->index_node());
        } else if (const auto* indexed_float = dynamic_cast<const impl::float_pIndex_type*>(current)) {
            links.push_back(indexed_float->index_node());
        }
        for (INode* link : links) {
            if (link != nullptr) {
                walked.insert(link->get_eval(), impl::node_set::path::value);
            }
        }
        // The value links go into the set itself (the walk reads it by position).
        walked.members()[next]->collect_value_links(walked);
    }
    return registers;
}

} // namespace GenICam
