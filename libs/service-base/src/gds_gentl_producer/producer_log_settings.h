// The GenTL call-trace mask from the producer's settings: any
// "log_level_GenTLProd" turns on the API call trace (1); a non-zero
// "cti_enable_gentl_buffer_tracing" turns on the buffer trace instead (2) and
// sets "log_level_GenTLProd" to trace in the map, so the "GTLProd" logger
// starts at trace once logging is set up.
#pragma once

#include <cstdint>

namespace gds_helper {
class property_store_ro;
class property_store_rw;
} // namespace gds_helper

namespace gds_producer {

/// Returns the mask; `map` must be one of the stores `chain` asks.
int32_t read_producer_log_settings(const gds_helper::property_store_ro& chain, gds_helper::property_store_rw& map);

} // namespace gds_producer
