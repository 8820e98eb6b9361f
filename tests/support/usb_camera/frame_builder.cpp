// Image leader, payload transfers and image trailer of one streamed block.
#include "usb_camera/frame_builder.h"

#include <algorithm>

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {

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
    return uint64_t{format.width} * format.height * bytes_per_pixel(format.pixel_format);
}

void fill_test_pattern(std::span<uint8_t> payload, const image_format& format, uint64_t block_id)
{
    const uint32_t bpp = bytes_per_pixel(format.pixel_format);
    if (bpp == 0) {
        return;
    }
    size_t at = 0;
    for (uint32_t y = 0; y < format.height; ++y) {
        for (uint32_t x = 0; x < format.width && at + bpp <= payload.size(); ++x, at += bpp) {
            const uint64_t width_mask = bpp == 2 ? 0xFFFFu : 0xFFu;
            const uint64_t full = (x + 3ull * y + block_id) & width_mask;
            const uint64_t value = format.dim_shift >= 16 ? 0 : full >> format.dim_shift;
            payload[at] = static_cast<uint8_t>(value);
            if (bpp == 2) {
                payload[at + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
    }
}

std::vector<std::vector<uint8_t>> build_frame_transfers(const stream_setup& setup, const image_format& format,
                                                        uint64_t block_id, uint64_t timestamp,
                                                        const frame_fault& fault)
{
    std::vector<std::vector<uint8_t>> transfers;
    if (fault.drop_frame) {
        return transfers;
    }
    const uint64_t full_size = payload_size(format);
    const uint64_t sent_size = std::min(full_size, fault.truncate_payload.value_or(full_size));

    if (!fault.drop_leader) {
        std::vector<uint8_t> leader;
        wire::appender(leader)
            .u32(fault.bad_leader_magic ? u3v::trailer_magic ^ 0xFFu : u3v::leader_magic)
            .u16(0).u16(u3v::image_leader_size).u64(block_id).u16(0).u16(u3v::payload_type_image)
            .u64(timestamp).u32(format.pixel_format).u32(format.width).u32(format.height)
            .u32(0).u32(0).u16(0).u16(0);
        transfers.push_back(std::move(leader));
    }

    std::vector<uint8_t> payload(sent_size);
    fill_test_pattern(payload, format, block_id);
    uint64_t offset = 0;
    auto cut = [&](uint64_t size) {
        const uint64_t take = std::min<uint64_t>(size, sent_size - offset);
        if (take > 0) {
            transfers.emplace_back(payload.begin() + static_cast<ptrdiff_t>(offset),
                                   payload.begin() + static_cast<ptrdiff_t>(offset + take));
            offset += take;
        }
    };
    for (uint32_t i = 0; i < setup.payload_transfer_count; ++i) {
        cut(setup.payload_transfer_size);
    }
    cut(setup.payload_final_transfer1_size);
    cut(setup.payload_final_transfer2_size);
    if (fault.extra_payload != 0) {
        std::vector<uint8_t> babble(fault.extra_payload, 0xBB);
        if (offset != 0) {
            transfers.back().insert(transfers.back().end(), babble.begin(), babble.end());
        } else {
            transfers.push_back(std::move(babble));
        }
    }

    if (!fault.drop_trailer) {
        std::vector<uint8_t> trailer;
        wire::appender(trailer)
            .u32(fault.bad_trailer_magic ? u3v::leader_magic ^ 0xFFu : u3v::trailer_magic)
            .u16(0).u16(u3v::image_trailer_size).u64(block_id)
            .u16(0).u16(0).u64(offset).u32(format.height);
        transfers.push_back(std::move(trailer));
    }
    return transfers;
}

} // namespace usb_camera
