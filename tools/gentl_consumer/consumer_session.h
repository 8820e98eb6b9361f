// What the test consumer does with a loaded producer: list its systems,
// interfaces and devices with a few features of each module, and acquire
// frames into buffers of its own the way GenTL consumers do (stream started
// before the camera's AcquisitionStart, a waiting EventGetData ended by
// EventKill to stop, BUFFER_INFO for the image geometry when the multi-part
// queries are not offered). Every line of the report goes to `out`.
#pragma once

#include "gentl_library.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace gentl_consumer {

struct session_options {
    /// Frames to acquire; 0 lists the modules only (and writes the features, when any).
    uint64_t frames = 10;
    /// Buffers to announce; 0 means the stream's announce minimum.
    uint32_t buffers = 0;
    /// Longest wait for all frames together, in milliseconds.
    uint64_t timeout_ms = 10000;
    /// The device to open; empty: the first one listed.
    std::string device_id;
    /// Leave without GCCloseLib, as many consumers end their process.
    bool skip_close_lib = false;
    /// Print each frame's byte sum (a pass over all its bytes on the grab thread).
    bool checksum = false;
    /// When set, every received frame is also written there as a PNG file.
    std::string png_directory;
    /// Remote-device features written, in order, before the stream is opened
    /// (name, value as text); one that is unknown or refused ends the session with 2.
    std::vector<std::pair<std::string, std::string>> feature_writes;
};

/// 0 when everything asked for worked, 1 when fewer frames arrived or a
/// received frame could not be saved as a picture, 2 when
/// the producer could not be used at all (or a feature write was refused), 3
/// when the device was lost during the grab (reported at once, with the
/// producer's error code and text).
int run_session(const gentl_library& library, const session_options& options, std::ostream& out);

} // namespace gentl_consumer
