// Which data streams of this process hold their camera's stream channel, by
// the camera's device id: a start that the service refuses because the
// channel is taken can then say whether this program holds it (through
// another opening of the camera) or another process does.
#pragma once

#include <string>

namespace gds_producer {

/// The stream holds the channel of the camera with this device id.
void note_stream_channel_held(const std::string& device_id, const void* stream);
/// The stream let go of its channel (nothing when it held none).
void note_stream_channel_released(const void* stream);
/// Whether a stream of this process other than `asking` holds that camera's channel.
bool stream_channel_held_in_this_process(const std::string& device_id, const void* asking);

} // namespace gds_producer
