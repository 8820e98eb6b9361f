// The receiver of a stream channel's finished frames (the data stream).
// frame_finished runs on the thread that brought back the frame's last
// transfer (the USB event thread, or a thread that queued or flushed frames)
// with no channel lock held on the completion path; a frame reported as
// failed must not make the receiver queue frames from inside the call.
#pragma once

#include "u3v_device/stream_channel_records.h"

namespace u3vdrv {

class stream_channel_frame_finished_interface {
public:
    virtual ~stream_channel_frame_finished_interface() = default;

    // The buffer is the receiver's again once this is called: no transfer
    // of the channel writes into it any more.
    virtual void frame_finished(const impl::stream_channel_buffer& buffer,
                                const impl::stream_channel_image_info& image_info,
                                const impl::stream_channel_frame_info& frame_info,
                                const impl::stream_channel_statistics& statistics, bool failed) = 0;
};

} // namespace u3vdrv
