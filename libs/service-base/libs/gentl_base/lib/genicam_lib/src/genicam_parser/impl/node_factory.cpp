// The table of node kinds: one row per element name that becomes a node.
#include "genicam_parser/impl/node_factory.h"

#include <algorithm>
#include <array>

namespace GenICam::impl {

namespace {

// Each node kind adds its row here, with the creator from its own file.
constexpr std::array<node_factory_row, 0> node_kinds{};

} // namespace

node_factory default_node_factory()
{
    return node_kinds;
}

node_creator find_creator(node_factory factory, std::string_view element_name)
{
    const auto row = std::find_if(factory.begin(), factory.end(), [&](const node_factory_row& candidate) {
        return candidate.element_name == element_name;
    });
    return row == factory.end() ? nullptr : row->create;
}

} // namespace GenICam::impl
