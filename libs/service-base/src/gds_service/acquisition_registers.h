// Which camera registers start, stop or reshape an acquisition, as the
// camera's parsed description declares them: a client holding the camera's
// stream keeps these for itself while it streams.
#pragma once

#include "genicam_parser/igenicam_doc.h"

#include <string>
#include <vector>

namespace gds_service {

/// The names of the register nodes that writes of these features reach: the
/// Command nodes AcquisitionStart, AcquisitionStop and AcquisitionAbort, the
/// Enumeration AcquisitionMode, the Integer TLParamsLocked, and every feature
/// whose pIsLocked is that TLParamsLocked or a node reading it (a formula);
/// with every register their values, places and states are read from
/// (GenICam::get_reached_registers).
/// A name of another node kind (an EnumEntry, a Category) is no such feature.
/// Each name once, in the order found.
std::vector<std::string> acquisition_register_names(GenICam::IGenICamDoc& document);

} // namespace gds_service
