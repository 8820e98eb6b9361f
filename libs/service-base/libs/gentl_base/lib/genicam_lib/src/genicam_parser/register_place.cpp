#include "genicam_parser/register_place.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/register_place_source.h"

#include <algorithm>
#include <array>

namespace GenICam {

namespace {

/// Visits `start` and every node reached from it through followed links,
/// each once, in the order reached, until `visit` answers false.
template <class Visit>
void walk_followed_links(INode& start, Visit visit)
{
    // Every node joins the set once, so a description whose links loop ends
    // the walk after at most all of its nodes.
    impl::node_set walked(start.get_eval());
    for (std::size_t next = 0; next < walked.members().size(); ++next) {
        impl::IEval* current = walked.members()[next];
        if (!visit(*current->get_inode()))
            return;
        const auto* data = dynamic_cast<const impl::node_base_data*>(current);
        if (data == nullptr)
            continue;
        for (const impl::parsed_link& link : data->parsed_links())
            if (link.target != nullptr && is_followed_link(link.element))
                walked.insert(link.target->get_eval(), impl::node_set::path::value);
    }
}

} // namespace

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

bool is_followed_link(std::string_view element)
{
    constexpr std::array<std::string_view, 8> unrelated{
        "pSelected", "pInvalidator", "pFeature", "pPort", "pChunkID", "pAlias", "pCastAlias", "pBlockPolling",
    };
    return std::ranges::find(unrelated, element) == unrelated.end();
}

std::vector<INode*> get_reached_registers(INode& node)
{
    std::vector<INode*> registers;
    walk_followed_links(node, [&](INode& current) {
        if (dynamic_cast<const impl::register_place_source*>(&current) != nullptr)
            registers.push_back(&current);
        return true;
    });
    return registers;
}

bool reaches_node(INode& from, const INode& target)
{
    bool reached = false;
    walk_followed_links(from, [&](INode& current) {
        reached = &current == &target;
        return !reached;
    });
    return reached;
}

} // namespace GenICam
