// Where the device bytes of a register node lie, evaluated as an access
// would evaluate them: for a register whose address is computed (pAddress,
// an embedded IntSwissKnife, pIndex) or whose length is (pLength), the
// linked nodes are read now, with the caller's flags. And which registers a
// node's value and places depend on, by a walk over the links its
// description names.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/inode.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace GenICam {

struct register_place {
    std::int64_t address = 0;
    std::uint64_t length = 0;
};

/// The place of `node` when it is a register node (IntReg, MaskedIntReg,
/// FloatReg, StringReg, Register, StructEntry); 0x80000011 for any other
/// kind, or the error of a linked node that could not be read.
expected<register_place> get_register_place(INode& node, std::uint32_t flags);

/// Whether the walk follows a link named by this element: every element a
/// description may link with, except those that say nothing about the
/// linking node's value or place (pSelected, pInvalidator, pFeature, pPort,
/// pChunkID, pAlias, pCastAlias, pBlockPolling). A link kind the parser
/// learns later is followed without a change here.
bool is_followed_link(std::string_view element);

/// The register nodes a write of `node` may reach or depend on, each once:
/// `node` itself first when it is a register, then every register reached
/// through the followed links of the nodes on the way (the value links, the
/// places' links such as pAddress, pIndex and its pOffset, pLength and
/// embedded formulas, the formulas' variables, the limits, the state links).
/// Each node is visited once, so a description whose links loop ends the walk.
/// Nothing is read from the device.
std::vector<INode*> get_reached_registers(INode& node);

/// Whether `target` is `from` or is reached from it through followed links.
bool reaches_node(INode& from, const INode& target);

} // namespace GenICam
