// Which data streams of this process hold their camera's stream channel, by
// the camera's device id: a start that the service refuses because the
// channel is taken can then say whether this program holds it (through
// another opening of the camera) or another process does, and, as far as
// the service tells, whose process that is.
#pragma once

#include "gds_shared/gds_ipc_interface/service_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace gds_producer {

/// The stream holds the channel of the camera with this device id.
void note_stream_channel_held(const std::string& device_id, const void* stream);
/// The stream let go of its channel (nothing when it held none).
void note_stream_channel_released(const void* stream);
/// Whether a stream of this process other than `asking` holds that camera's channel.
bool stream_channel_held_in_this_process(const std::string& device_id, const void* asking);

/// The text of a start refused because the camera's stream channel is held:
/// by this process when `in_this_process` or the service says so, else by
/// the process the service names (its pid, program and user as far as it
/// tells this client); without `holder` (a service that cannot tell) the
/// holder is only "another process".
std::string stream_channel_refusal_text(bool in_this_process,
                                        const std::optional<gds_ipc_interface::stream_channel_holder_info>& holder);

/// Whether a failed camera write is the service's refusal of a register that
/// starts or stops another client's acquisition: exactly the generic
/// "device or resource busy", which the service sends for it. A camera's own
/// busy status comes in its driver's category and only compares equal.
bool is_acquisition_control_refusal(const std::error_code& error) noexcept;

/// The text of a camera write that the camera itself answered with its busy
/// status, as cameras do for settings they lock while they acquire.
std::string camera_busy_text(std::uint64_t address);

/// The text of a camera write the service refused because it would start
/// or stop the acquisition of the client holding the camera's stream, naming
/// that client's process as far as the service tells.
std::string acquisition_control_refusal_text(const std::optional<gds_ipc_interface::stream_channel_holder_info>& holder);

} // namespace gds_producer
