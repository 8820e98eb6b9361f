// Where the device bytes of a register node lie, evaluated as an access
// would evaluate them: for a register whose address is computed (pAddress,
// an embedded IntSwissKnife, pIndex) or whose length is (pLength), the
// linked nodes are read now, with the caller's flags.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/inode.h"

#include <cstdint>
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

/// The register nodes a write of `node` may reach, each once: those its
/// value is written to (through pValue, every pValueIndexed and the
/// pValueDefault entry, a formula's variables, further links of these), and
/// every register that the place of one of them, or the choice of an indexed
/// entry, is read from (pAddress, an embedded IntSwissKnife, pIndex, pOffset,
/// pLength, followed the same way); `node` itself first when it is a
/// register. Nothing is read from the device.
std::vector<INode*> get_reached_registers(INode& node);

} // namespace GenICam
