// The answers to the TL_INFO queries from a TransportLayerInfo record, shared
// by GCGetInfo (no system needed) and the system module's TLGetInfo.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/TransportLayerInfo.h"
#include "gentl_producer/gentl_api.h"

#include <string>

namespace GenTL::Producer {

/// The producer's id, "@" and the library file's own path: the TL ID, and the TL port's ID.
std::string make_tl_id(const TransportLayerInfo& info);

/// One TL_INFO command through the copy-out rules; -1003 for a command it does not know.
Error query_tl_info(const TransportLayerInfo& info, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize);

/// The body of GCGetInfo: under the library mutex, from the factory's record.
Error query_library_info(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

} // namespace GenTL::Producer
