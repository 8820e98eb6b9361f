// Image leader, payload transfers and image trailer of one streamed block.
#include "usb_camera/frame_builder.h"

#include <algorithm>

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {

// Builds one image block in a single buffer and describes its USB transfers as offset and length
// pairs into it. The pixel format gives the bytes per pixel, from which the payload size and the
// test pattern follow; the host's stream setup then decides where the payload is cut. Injected
// faults can drop, shorten, lengthen or corrupt parts on the way. A caller that needs separate
// buffers gets each piece copied out by a second builder on top of the first.
uint32_t bytes_per_pixel(uint32_t pixel_format)
{
    switch (pixel_format) {
    case u3v::pixel_format::mono8:
    case u3v::pixel_format::bayer_rg8:
    case u3v::pixel_format::polarized_mono8:
        return 1;
    case u3v::pixel_format::mono16:
        return 2;
    default:
        return 0;
    }
}

uint64_t payload_size(const image_format& format)
{
    // Widened to 64 bits before multiplying: 70000 x 70000 mono8 pixels need 4,900,000,000 bytes,
    // more than 32 bits hold. An unknown format gives 0.
    return uint64_t{format.width} * format.height * bytes_per_pixel(format.pixel_format);
}

void fill_test_pattern(std::span<uint8_t> payload, const image_format& format, uint64_t block_id)
{
    const uint32_t bpp = bytes_per_pixel(format.pixel_format);
    if (bpp == 0) {
        return;
    }
    // Every row is a window into one ramp of the pattern's values, starting
    // at (3y + b) modulo the value range: a row costs one copy, so the
    // camera's cost per byte stays far below the emulation's.
    const uint64_t range = bpp == 2 ? 0x10000u : 0x100u;
    // One value range plus one row, so the window of the highest start still fits. For mono8 and
    // width 640 the ramp has 896 pixels; row 100 of block 5 starts at 305 % 256 = 49, and its
    // pixel 300 holds 349 % 256 = 93, the same as (300 + 300 + 5) % 256.
    std::vector<uint8_t> ramp((range + format.width) * bpp);
    for (uint64_t i = 0; i < range + format.width; ++i) {
        // Values have at most 16 bits, so a larger shift gives 0 anyway; the test keeps the shift
        // count below the width of the type, where shifting is defined.
        const uint64_t value = format.dim_shift >= 16 ? 0 : (i % range) >> format.dim_shift;
        ramp[i * bpp] = static_cast<uint8_t>(value);
        if (bpp == 2) {
            ramp[i * bpp + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
    const size_t row_bytes = size_t{format.width} * bpp;
    // Whole pixels only, as many as the payload holds.
    const size_t usable = payload.size() - payload.size() % bpp;
    size_t at = 0;
    for (uint32_t y = 0; y < format.height && at < usable; ++y) {
        const uint64_t start = (3ull * y + block_id) % range;
        // The last row may be cut short when the payload is truncated.
        const size_t take = std::min(row_bytes, usable - at);
        std::copy_n(ramp.begin() + static_cast<ptrdiff_t>(start * bpp), take, payload.begin() + static_cast<ptrdiff_t>(at));
        at += take;
    }
}

frame_pieces build_frame_pieces(const stream_setup& setup, const image_format& format, uint64_t block_id,
                                uint64_t timestamp, const frame_fault& fault)
{
    frame_pieces frame;
    if (fault.drop_frame) {
        // A dropped frame has no pieces and a null buffer, so bytes may be used only when there
        // are pieces.
        return frame;
    }
    const uint64_t full_size = payload_size(format);
    // Truncation can only shorten: a value above the full size changes nothing.
    const uint64_t sent_size = std::min(full_size, fault.truncate_payload.value_or(full_size));

    // Leader, payload, babble and trailer side by side in one block of
    // memory; the transfers are pieces of it, so nothing is copied again on
    // the way to the host.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    bytes->reserve(u3v::image_leader_size + sent_size + fault.extra_payload + u3v::image_trailer_size);
    if (!fault.drop_leader) {
        wire::appender(*bytes)
            .u32(fault.bad_leader_magic ? u3v::trailer_magic ^ 0xFFu : u3v::leader_magic)
            .u16(0).u16(u3v::image_leader_size).u64(block_id).u16(0).u16(u3v::payload_type_image)
            .u64(timestamp).u32(format.pixel_format).u32(format.width).u32(format.height)
            .u32(0).u32(0).u16(0).u16(0);
        frame.pieces.push_back({0, bytes->size()});
    }

    const size_t payload_start = bytes->size();
    bytes->resize(payload_start + sent_size);
    fill_test_pattern(std::span<uint8_t>(*bytes).subspan(payload_start), format, block_id);
    uint64_t offset = 0;
    // Cuts the next transfer off the payload, limited to what is left; an empty one makes no
    // piece. With 1500 bytes to send and transfers of 1024, the first two calls give 1024 and 476,
    // and later calls give nothing.
    auto cut = [&](uint64_t size) {
        const uint64_t take = std::min<uint64_t>(size, sent_size - offset);
        if (take > 0) {
            frame.pieces.push_back({payload_start + offset, take});
            offset += take;
        }
    };
    for (uint32_t i = 0; i < setup.payload_transfer_count; ++i) {
        cut(setup.payload_transfer_size);
    }
    cut(setup.payload_final_transfer1_size);
    cut(setup.payload_final_transfer2_size);
    if (fault.extra_payload != 0) {
        bytes->insert(bytes->end(), fault.extra_payload, 0xBB);
        // A nonzero offset means that the last piece is payload and can grow. Otherwise it would
        // be the leader, or there would be none, so the extra bytes get a piece of their own.
        if (offset != 0) {
            frame.pieces.back().length += fault.extra_payload;
        } else {
            frame.pieces.push_back({payload_start, fault.extra_payload});
        }
    }

    if (!fault.drop_trailer) {
        const size_t trailer_start = bytes->size();
        // The size in the trailer is the payload actually cut into transfers; the extra bytes are
        // not counted.
        wire::appender(*bytes)
            .u32(fault.bad_trailer_magic ? u3v::leader_magic ^ 0xFFu : u3v::trailer_magic)
            .u16(0).u16(u3v::image_trailer_size).u64(block_id)
            .u16(0).u16(0).u64(offset).u32(format.height);
        frame.pieces.push_back({trailer_start, bytes->size() - trailer_start});
    }
    frame.bytes = std::move(bytes);
    return frame;
}

std::vector<std::vector<uint8_t>> build_frame_transfers(const stream_setup& setup, const image_format& format,
                                                        uint64_t block_id, uint64_t timestamp,
                                                        const frame_fault& fault)
{
    // For a dropped frame the loop does not run, so the null buffer is not touched.
    const frame_pieces frame = build_frame_pieces(setup, format, block_id, timestamp, fault);
    std::vector<std::vector<uint8_t>> transfers;
    for (const auto& piece : frame.pieces) {
        const auto from = frame.bytes->begin() + static_cast<ptrdiff_t>(piece.offset);
        transfers.emplace_back(from, from + static_cast<ptrdiff_t>(piece.length));
    }
    return transfers;
}

} // namespace usb_camera
