// The acquisition features found by name and kind in the parsed description,
// followed to their registers by the parser.
#include "gds_service/acquisition_registers.h"

#include "genicam_parser/register_place.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace gds_service {

std::vector<std::string> acquisition_register_names(GenICam::IGenICamDoc& document)
{
    using GenICam::interface_kind;
    constexpr std::array<std::pair<std::string_view, interface_kind>, 5> named{{
        {"AcquisitionStart", interface_kind::ICommand},
        {"AcquisitionStop", interface_kind::ICommand},
        {"AcquisitionAbort", interface_kind::ICommand},
        {"AcquisitionMode", interface_kind::IEnumeration},
        {"TLParamsLocked", interface_kind::IInteger},
    }};
    std::vector<GenICam::INode*> features;
    for (const auto& [name, kind] : named)
        if (GenICam::INode* node = document.find_node(name, kind))
            features.push_back(node);
    // Locked by TLParamsLocked itself or by a formula that reads it (a
    // pIsLocked naming an IntSwissKnife over it, as real descriptions do).
    if (GenICam::INode* locks = document.find_node("TLParamsLocked", interface_kind::IInteger))
        document.for_each_node([&](GenICam::INode* node) {
            GenICam::INode* lock = node->get_is_locked_node();
            if (node != locks && lock != nullptr && GenICam::reaches_node(*lock, *locks))
                features.push_back(node);
        });
    std::vector<std::string> names;
    for (GenICam::INode* feature : features)
        for (GenICam::INode* reached : GenICam::get_reached_registers(*feature)) {
            std::string name(reached->get_name());
            if (!name.empty() && std::ranges::find(names, name) == names.end())
                names.push_back(std::move(name));
        }
    return names;
}

} // namespace gds_service
