// The bytes of one USB3 Vision image block as the camera sends them on its
// streaming endpoint: an image leader, the payload cut into the transfers the
// host programmed into the SIRM, and an image trailer. The payload is a
// synthetic test pattern that a test can recompute.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "usb_camera/faults.h"

namespace usb_camera {

struct image_format {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixel_format = 0;
    /// Each pixel's pattern value shifted right by this much: a darker image.
    uint32_t dim_shift = 0;
};

/// What the host wrote into the streaming registers.
struct stream_setup {
    uint32_t maximum_leader_size = 0;
    uint32_t payload_transfer_size = 0;
    uint32_t payload_transfer_count = 0;
    uint32_t payload_final_transfer1_size = 0;
    uint32_t payload_final_transfer2_size = 0;
    uint32_t maximum_trailer_size = 0;

    uint64_t capacity() const
    {
        return uint64_t{payload_transfer_size} * payload_transfer_count + payload_final_transfer1_size +
               payload_final_transfer2_size;
    }
};

/// Bytes per pixel of the formats the camera offers; 0 for any other format.
uint32_t bytes_per_pixel(uint32_t pixel_format);
uint64_t payload_size(const image_format& format);

/// The test pattern: pixel (x, y) of block b holds (x + 3y + b) truncated to the
/// pixel's width and then shifted right by the format's dim_shift, little-endian
/// for 16-bit formats.
void fill_test_pattern(std::span<uint8_t> payload, const image_format& format, uint64_t block_id);

/// One block as the camera sends it: all its bytes in one shared buffer, and
/// the transfers as pieces of it in sending order.
struct frame_pieces {
    struct piece {
        size_t offset = 0;
        size_t length = 0;
    };
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::vector<piece> pieces;
};

frame_pieces build_frame_pieces(const stream_setup& setup, const image_format& format, uint64_t block_id,
                                uint64_t timestamp, const frame_fault& fault);

/// The transfers of one block in sending order; empty transfers are not sent.
std::vector<std::vector<uint8_t>> build_frame_transfers(const stream_setup& setup, const image_format& format,
                                                        uint64_t block_id, uint64_t timestamp,
                                                        const frame_fault& fault);

} // namespace usb_camera
