// The wire layout of RPC packets. Every packet starts with a 16-byte header
// and lies in one 4096-byte slot of a shared-memory packet channel; all
// fields are little-endian. These structs are the layout: their offsets are
// checked below and by the golden-byte tests, and the service and the
// producer library must agree on them byte for byte.
#pragma once

#include "ipc_rpc/rpc_types.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ipc_rpc::impl {

enum class rpc_packet_type : uint8_t {
    service_announce = 1,
    client_announce = 2,
    call_close = 3,
    call_start = 4,
    call_step = 5,
    ret_start = 6,
    ret_step = 7,
    ret_err = 8,
    // 9 is object_handover, which travels on the control socket only.
    ret_file = 10, // the result block is in a memory file handed over on the control socket
    file_ack = 11, // the caller has read that file; its sender may let it go
};

/// The kind's name as packet trace lines show it; "invalid" for other values.
std::string_view packet_type_name(uint8_t type) noexcept;

inline constexpr std::size_t packet_slot_size = 4096;
inline constexpr std::size_t packet_header_size = 16;
inline constexpr std::size_t call_header_size = 96;
inline constexpr std::size_t short_header_size = 24; // call_close, call_step, ret_*
inline constexpr std::size_t function_name_size = 64;
inline constexpr std::size_t max_call_start_chunk = packet_slot_size - call_header_size; // 4000
inline constexpr std::size_t max_short_chunk = packet_slot_size - short_header_size;     // 4072
/// The largest result block a caller accepts (100 MiB).
inline constexpr uint64_t max_result_block_size = 0x6400000;
/// From this size on, a result goes to the caller as a sealed memory file
/// instead of a start packet and its steps (the service hands files over; a
/// client hands over none). A file costs a fixed hand-over (about 0.2 ms on a quiet machine) and then
/// moves bytes about three times as fast as packets: the two ways meet
/// between 64 and 256 KiB.
inline constexpr std::size_t min_file_result_size = 128 * 1024;
/// Files a sender keeps, once their block has been read, to carry its next
/// block of the same size in the same pages (see reusable_result_file): few
/// and small, enough for a large block read or written in equal chunks.
inline constexpr std::size_t max_kept_files = 2;
inline constexpr std::size_t max_kept_file_bytes = 8 * 1024 * 1024;

struct rpc_packet_header {
    uint32_t type_and_flags; // low byte: rpc_packet_type; upper 24 bits: rpc_flags
    uint32_t packet_size;    // whole packet, header included
    uint64_t seq_id;

    uint8_t type() const noexcept { return static_cast<uint8_t>(type_and_flags & 0xff); }
    rpc_flags flags() const noexcept { return type_and_flags >> 8; }
    static uint32_t pack(rpc_packet_type type, rpc_flags flags) noexcept
    {
        return static_cast<uint32_t>(type) | (flags << 8);
    }
};

struct call_close_packet {
    rpc_packet_header header;
    uint64_t handle;
};

struct call_start_packet {
    rpc_packet_header header;
    uint32_t total;
    // 0, or 1 + the reply cell (see shm_control_page) in which the caller
    // waits for a reply that fits into one packet.
    uint32_t reply_cell;
    uint64_t handle;
    char name[function_name_size]; // NUL-padded; not terminated at 64 characters
};

struct call_step_packet {
    rpc_packet_header header;
    uint64_t offset;
};

struct ret_start_packet {
    rpc_packet_header header;
    uint64_t total;
};

struct ret_step_packet {
    rpc_packet_header header;
    uint64_t offset;
};

struct ret_err_packet {
    rpc_packet_header header;
    int32_t code;
    uint32_t reserved;
};

/// The reply whose block waits in the memory file handed over under `token`;
/// the file holds exactly `total` bytes.
struct ret_file_packet {
    rpc_packet_header header;
    uint64_t total;
    uint64_t token;
};

/// Caller to callee: the file handed over under `token` has been read (or
/// given up); the callee releases what it holds for it.
struct file_ack_packet {
    rpc_packet_header header;
    uint64_t token;
};

static_assert(sizeof(rpc_packet_header) == packet_header_size);
static_assert(offsetof(rpc_packet_header, packet_size) == 4 && offsetof(rpc_packet_header, seq_id) == 8);
static_assert(sizeof(call_close_packet) == short_header_size && offsetof(call_close_packet, handle) == 16);
static_assert(sizeof(call_start_packet) == call_header_size);
static_assert(offsetof(call_start_packet, total) == 16 && offsetof(call_start_packet, reply_cell) == 20);
static_assert(offsetof(call_start_packet, handle) == 24 && offsetof(call_start_packet, name) == 32);
static_assert(sizeof(call_step_packet) == short_header_size && offsetof(call_step_packet, offset) == 16);
static_assert(sizeof(ret_start_packet) == short_header_size && offsetof(ret_start_packet, total) == 16);
static_assert(sizeof(ret_step_packet) == short_header_size && offsetof(ret_step_packet, offset) == 16);
static_assert(sizeof(ret_err_packet) == short_header_size && offsetof(ret_err_packet, code) == 16);
static_assert(offsetof(ret_err_packet, reserved) == 20);
static_assert(sizeof(ret_file_packet) == 32 && offsetof(ret_file_packet, total) == 16);
static_assert(offsetof(ret_file_packet, token) == 24);
static_assert(sizeof(file_ack_packet) == short_header_size && offsetof(file_ack_packet, token) == 16);

} // namespace ipc_rpc::impl
