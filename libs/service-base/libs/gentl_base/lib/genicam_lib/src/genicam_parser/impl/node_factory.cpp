// The table of node kinds: one row per element name that becomes a node.
#include "genicam_parser/impl/node_factory.h"

#include "genicam_parser/impl/boolean_nodes.h"
#include "genicam_parser/impl/category_type.h"
#include "genicam_parser/impl/command_nodes.h"
#include "genicam_parser/impl/enumeration_nodes.h"
#include "genicam_parser/impl/float_converter_type.h"
#include "genicam_parser/impl/float_nodes.h"
#include "genicam_parser/impl/float_reg_nodes.h"
#include "genicam_parser/impl/float_swissknife_type.h"
#include "genicam_parser/impl/int_converter_type.h"
#include "genicam_parser/impl/int_reg_nodes.h"
#include "genicam_parser/impl/int_swissknife_type.h"
#include "genicam_parser/impl/integer_nodes.h"
#include "genicam_parser/impl/masked_int_reg_nodes.h"
#include "genicam_parser/impl/port_device_type.h"
#include "genicam_parser/impl/register_type.h"
#include "genicam_parser/impl/string_reg_type.h"
#include "genicam_parser/impl/string_type.h"
#include "genicam_parser/impl/struct_entry_type.h"

#include <algorithm>
#include <array>

namespace GenICam::impl {

namespace {

// Each node kind adds its row here, with the creator from its own file.
constexpr std::array node_kinds{
    node_factory_row{"Integer", create_integer_node},
    node_factory_row{"Float", create_float_node},
    node_factory_row{"Enumeration", create_enumeration_node},
    node_factory_row{"IntReg", create_int_reg_node},
    node_factory_row{"MaskedIntReg", create_masked_int_reg_node},
    node_factory_row{"Port", port_device_type::create},
    node_factory_row{"IntConverter", int_converter_type::create},
    node_factory_row{"Converter", float_converter_type::create},
    node_factory_row{"IntSwissKnife", int_swissknife_type::create},
    node_factory_row{"SwissKnife", float_swissknife_type::create},
    node_factory_row{"Boolean", create_boolean_node},
    node_factory_row{"Command", create_command_node},
    node_factory_row{"Category", category_type::create},
    node_factory_row{"String", string_type::create},
    node_factory_row{"Register", register_type::create},
    node_factory_row{"StringReg", string_reg_type::create},
    node_factory_row{"StructEntry", struct_entry_type::create},
    node_factory_row{"FloatReg", create_float_reg_node},
};

} // namespace

// The returned span views the constant table above, which lives as long as the program, so callers
// may keep the span and the rows' names without copying them.
node_factory default_node_factory()
{
    return node_kinds;
}

// A linear scan returns the first row whose name matches, so if two rows shared a name the later
// one would never be reached. The comparison respects case: "IntReg" stops at the fourth row,
// while "intReg" runs through the table and yields null.
node_creator find_creator(node_factory factory, std::string_view element_name)
{
    // Works on whatever table is passed in, not just the default one; an empty span gives begin
    // equal to end and therefore null.
    const auto row = std::find_if(factory.begin(), factory.end(), [&](const node_factory_row& candidate) {
        return candidate.element_name == element_name;
    });
    // Null is the normal answer for elements that are not nodes, "Group" for example, so the
    // caller has to test the pointer before calling through it.
    return row == factory.end() ? nullptr : row->create;
}

} // namespace GenICam::impl
