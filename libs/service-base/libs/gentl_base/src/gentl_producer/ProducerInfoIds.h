// This producer's own ids in the custom ranges of the GenTL enumerations.
#pragma once

#include <cstdint>

namespace GenTL::Producer {

/// STREAM_INFO_CMD values.
inline constexpr int32_t STREAM_INFO_VLM_NUM_TRANSMISSION_DROP = 1000;
inline constexpr int32_t STREAM_INFO_VLM_NUM_ANNOUNCED_QUEUED_AWAITDELIVERY = 1001;
inline constexpr int32_t STREAM_INFO_VLM_NUM_TRANSFORM_QUEUE_OVERRUN = 1002;

/// INFO_DATATYPE of three size_t values.
inline constexpr int32_t INFO_DATATYPE_VLM_SIZET3 = 1001;

} // namespace GenTL::Producer
