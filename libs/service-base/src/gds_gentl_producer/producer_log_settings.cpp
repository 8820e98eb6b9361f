// The trace-mask rule.
#include "gds_gentl_producer/producer_log_settings.h"

#include "gds_helper/log/log.h"
#include "gds_helper/property_store.h"
#include "gentl_producer/ApiTrace.h"

namespace gds_producer {

int32_t read_producer_log_settings(const gds_helper::property_store_ro& chain, gds_helper::property_store_rw& map)
{
    int32_t mask = 0;
    if (chain.has_entry("log_level_GenTLProd"))
        mask = GenTL::Producer::trace_bits::api_calls;
    int64_t buffer_tracing = 0;
    // read_int64 returns an error code, so the negation means the value was read; a missing entry
    // or a stored 0 keeps the mask chosen above. With both settings present the mask is replaced,
    // not combined: 2, not 3.
    if (!chain.read_int64("cti_enable_gentl_buffer_tracing", buffer_tracing) && buffer_tracing != 0) {
        (void)map.write_int64("log_level_GenTLProd", gds_helper::log::level::trace);
        mask = GenTL::Producer::trace_bits::buffers;
    }
    return mask;
}

} // namespace gds_producer
